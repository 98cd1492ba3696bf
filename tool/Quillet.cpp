// Quillet: converts .qxsdi recordings of SD-SDI video between uncompressed
// and losslessly compressed frames.
#include "tool/Quillet.h"

#include <cstdio>
#include <iterator>
#include <vector>

#include "tool/QxCommandLine.h"
#include "tool/QxsdiConverter.h"
#include "tool/options/QxOptionParser.h"

QxOptionValue OptCompress;
QxOptionValue OptUncompress;
QxOptionValue OptOutputFile;
QxOptionValue OptHelp;
std::wstring InputFileName;

QxOption OptionTable[] = {
    QxOption(L"c", &OptCompress, false, L"Compress file"),
    QxOption(L"u", &OptUncompress, false, L"Uncompress file"),
    QxOption(L"o", &OptOutputFile, L"Output filename"),
    QxOption(L"?", &OptHelp, false, L"Show help"),
};
const int OptionTableSize = static_cast<int>(std::size(OptionTable));

namespace {

constexpr int kVersionMajor = 1;
constexpr int kVersionMinor = 0;
constexpr int kVersionPatch = 0;

void PrintUsage() {
  std::printf("\nUsage:\n");
  std::printf("    Quillet [-c|-u] -o [out_file] [in_file]\n");
  std::printf("\n");
  PrintOptionHelp();
}

// The usage, after the message that says what was wrong with the options
// (when there is one). Returns the exit code.
int ShowUsage(const char* message) {
  if (message != nullptr) std::fputs(message, stderr);
  PrintUsage();
  return 0;
}

int CheckOptionsAndConvert(const std::vector<std::wstring>& positional) {
  if (OptCompress.present && OptUncompress.present) {
    return ShowUsage("Invalid option: -c and -u are mutually exclusive\n");
  }
  if (OptHelp.present) return ShowUsage(nullptr);
  if (!OptOutputFile.present) return ShowUsage("Invalid option: output file not specified\n");
  if (positional.empty()) return ShowUsage("Invalid option: input file not specified\n");
  if (positional.size() > 1) return ShowUsage("Too many options specified\n");
  return ConvertFile();
}

}  // namespace

int ConvertFile() {
  QxsdiConverter converter(InputFileName, GetOptionText(OptOutputFile), OptCompress.present,
                           OptUncompress.present);
  return converter.Run();
}

int main(int argc, char* argv[]) {
  // Unbuffered, so that the lines on standard output and standard error keep
  // their order when both go to one file or pipe; there are only a few. Both:
  // the Windows C runtime buffers standard error fully when it is not a console.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  std::setvbuf(stderr, nullptr, _IONBF, 0);
  std::printf("Quillet v%d.%d.%d - .qxsdi convert utility\n"
              "Converts SD-SDI recordings between uncompressed and losslessly compressed frames\n",
              kVersionMajor, kVersionMinor, kVersionPatch);
  std::vector<std::wstring> positional;
  try {
    const QxCommandLine commandLine(argc, argv);
    ParseOptions(commandLine.Count(), commandLine.Arguments(), positional);
  } catch (const QxOptException& error) {
    std::fprintf(stderr, "%s\n", NarrowOptionText(error.Message()).c_str());
    PrintUsage();
    return 1;
  }
  if (!positional.empty()) InputFileName = positional.front();
  return CheckOptionsAndConvert(positional);
}
