// QxeSubstituteService: a stand-in for the device service, for development
// and tests. It serves the request pipe "QxeRecvPipe" until its standard
// input ends or says "quit"; each line of its standard input is a command:
//   plug ID      a device has arrived: tell the clients that registered
//   unplug ID    a device has gone
//   quit         stop serving and exit
// ID is a 64-bit number, decimal or 0x-hexadecimal. Empty lines and lines
// beginning with "#" are skipped.
#include "svc/substitute/QxeSubstituteService.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char kUsage[] =
    "usage: QxeSubstituteService [--version MAJOR.MINOR.PATCH[.BUILD]]\n"
    "Serves the device service's request pipe QxeRecvPipe (default version 2.2.3.0).\n"
    "Commands on standard input, one a line: plug ID, unplug ID, quit.\n";

// MAJOR.MINOR.PATCH or MAJOR.MINOR.PATCH.BUILD, each a 32-bit number, and
// nothing behind: a version that does not read whole is refused, not cut.
bool ParseVersion(const char* text, QxeSubstituteModel::Version* version)
{
    int32_t* const fields[] = {&version->major, &version->minor, &version->patch,
                               &version->build};
    version->build = 0;
    const char* at = text;
    for (int32_t* field : fields) {
        char* end = nullptr;
        errno = 0;
        const long n = std::strtol(at, &end, 10);
        if (end == at || errno == ERANGE || n < INT32_MIN || n > INT32_MAX) return false;
        *field = static_cast<int32_t>(n);
        if (*end == '\0') return field != &version->major && field != &version->minor;
        if (*end != '.') return false;
        at = end + 1;
    }
    return false;
}

// A 64-bit number, decimal or 0x-hexadecimal; one beyond 64 bits is refused.
bool ParseId(const std::string& text, uint64_t* id)
{
    if (text.empty() || text[0] == '-' || text[0] == '+') return false;
    char* end = nullptr;
    errno = 0;
    *id = std::strtoull(text.c_str(), &end, 0);
    return end != text.c_str() && *end == '\0' && errno != ERANGE;
}

// Runs one command line; false for "quit".
bool RunCommand(QxeSubstituteService& service, const std::string& line)
{
    char verb[16] = {};
    char argument[64] = {};
    char extra = 0;
    const int words = std::sscanf(line.c_str(), "%15s %63s %c", verb, argument, &extra);
    if (words <= 0 || verb[0] == '#') return true;
    if (words == 1 && std::strcmp(verb, "quit") == 0) return false;
    const bool plug = std::strcmp(verb, "plug") == 0;
    uint64_t id = 0;
    if (words != 2 || !(plug || std::strcmp(verb, "unplug") == 0) || !ParseId(argument, &id)) {
        std::fprintf(stderr, "not a command: %s (plug ID, unplug ID, quit)\n", line.c_str());
        return true;
    }
    const int reached = plug ? service.Plug(id) : service.Unplug(id);
    std::printf("%s %llu: sent to %d event pipe(s)\n", plug ? "arrival" : "removal",
                static_cast<unsigned long long>(id), reached);
    return true;
}

std::string ReadLine(bool* ended)
{
    std::string line;
    for (int c; (c = std::getchar()) != EOF;) {
        if (c == '\n') return line;
        if (c != '\r') line += static_cast<char>(c);
    }
    *ended = true;
    return line;
}

}  // namespace

int main(int argc, char** argv)
{
    // Each line reaches whoever watches the output as it is written.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    QxeSubstituteModel::Version version{2, 2, 3, 0};
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-?") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (!(argc == 1 || (argc == 3 && std::strcmp(argv[1], "--version") == 0 &&
                        ParseVersion(argv[2], &version)))) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    QxeSubstituteService service(version);
    const QxStatus started = service.Start();
    if (started != QXAPI_OK) {
        std::fprintf(stderr, "cannot serve QxeRecvPipe: %s\n",
                     started == QXAPI_E_EXISTS ? "another service serves it" : QxStatusName(started));
        return 1;
    }
    std::printf("serving QxeRecvPipe as version %d.%d.%d.%d\n", version.major, version.minor,
                version.patch, version.build);
    for (bool ended = false; !ended;) {
        const std::string line = ReadLine(&ended);
        if (!RunCommand(service, line)) break;
    }
    service.Stop();
    std::printf("stopped\n");
    return 0;
}
