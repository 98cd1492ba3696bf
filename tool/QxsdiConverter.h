#ifndef QX_TOOL_QXSDICONVERTER_H
#define QX_TOOL_QXSDICONVERTER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "sdi/QxSdi.h"
#include "tool/QxFile.h"
#include "tool/QxsdiFileHeader.h"

// Converts one .qxsdi recording, frame by frame, between uncompressed and
// compressed form. Compresses when asked to; otherwise decompresses (with
// "uncompress" asked for explicitly the output header also records the frame
// size). Every failure is one line on standard error; the result is the exit
// code, 0 after a complete conversion, 1 otherwise. A complete conversion
// still warns, one line each, of what the output does not hold: a trailing
// partial frame, frames that the input header counts but the file lacks, and
// frames whose timing codes decompression will not give back as they were.
//
// Memory stays the same for any length of recording: the input is read once,
// front to back, into an 8 MiB buffer, and each frame is converted straight
// from there into an 8 MiB output buffer and written out.
class QxsdiConverter {
 public:
  QxsdiConverter(std::wstring inputName, std::wstring outputName, bool compress, bool uncompress);
  ~QxsdiConverter();

  int Run();

 private:
  // How the frame loop, or one pass of it, ended.
  enum class Step { Continue, Complete, Failed, WriteFailed };

  bool ReadHeader();
  bool CheckHeader();
  void ChooseFormats();
  bool Allocate();
  bool OpenOutput();
  Step ConvertFrames();
  bool FillInput();
  Step ConvertOneFrame(std::size_t available);
  void NoteWhatWillNotComeBack(const uint8_t* frame);
  void WarnOfWhatIsMissing() const;
  bool Finish();

  static bool Fail(const char* message);
  static bool ReportIoError(const char* what, const QxFile& file);

  const std::wstring inputName_;
  const std::wstring outputName_;
  const bool compress_;
  const bool uncompress_;

  QxFile input_;
  QxFile output_;
  QxsdiFileHeader header_;
  uint32_t frameBytes_ = 0;  // size of one uncompressed frame
  QxSdiFormat srcFormat_ = 0;
  QxSdiFormat dstFormat_ = 0;

  std::unique_ptr<uint8_t[]> inBuffer_;
  std::unique_ptr<uint8_t[]> outBuffer_;
  std::unique_ptr<QxSdi> codec_;
  std::size_t start_ = 0;  // first unconverted byte of the input buffer
  std::size_t held_ = 0;   // end of the bytes read into the input buffer
  bool inputEnded_ = false;
  uint32_t frames_ = 0;
  uint32_t declaredFrames_ = QxsdiFileHeader::kUnknown;  // the input header's count
  // Frames compressed that will not come back byte for byte: how many, and
  // the number of the first.
  struct FrameTally {
    uint32_t count = 0;
    uint32_t first = 0;
    void Add(uint32_t frame) {
      if (count++ == 0) first = frame;
    }
  };
  FrameTally otherTimingCodes_;  // timing codes other than the ones decoding writes
  FrameTally otherPadding_;      // 10-bit padding that is not zero
  int compressCapacity_ = 0;     // room given to each compressed frame
};

#endif
