#include "sdi/QxSdi.h"

#include <new>

#include "sdi/QxSdiCompress.h"
#include "sdi/QxSdiDecompress.h"
#include "sdi/QxSdiUtility.h"

namespace {

bool IsCompressed(QxSdiFormat format) { return (format & QXAPI_SDIFMT_HUFFMAN) != 0; }
bool IsActive(QxSdiFormat format) { return (format & QXAPI_SDIFMT_ACTIVE_VIDEO) != 0; }
QxSdiFormat Width(QxSdiFormat format) { return format & QXAPI_SDIFMT_WIDTH_MASK; }

// The format words alone: is this a pair the codec can work on at all?
QxStatus CheckFormats(QxSdiFormat srcFormat, QxSdiFormat dstFormat) {
  if ((srcFormat & QXAPI_SDIFMT_LINES_MASK) != (dstFormat & QXAPI_SDIFMT_LINES_MASK))
    return QXAPI_E_INVALID_FORMAT;
  // The geometry would size a word with no or both line bits, or several width
  // bits, differently from what the coders write: refuse such words.
  if (!QxSdiFormatIsWellFormed(srcFormat) || !QxSdiFormatIsWellFormed(dstFormat))
    return QXAPI_E_INVALID_FORMAT;
  if (IsCompressed(srcFormat) && IsCompressed(dstFormat))
    return QXAPI_E_INVALID_FORMAT;
  return QXAPI_OK;
}

} // namespace

QxSdi::QxSdi() : Utility(std::make_unique<QxSdiUtility>()) {}

QxSdi::~QxSdi() = default;

QxStatus QxSdi::ConvertFrame(const void* src, int* srcBytes, QxSdiFormat srcFormat, void* dst,
                             int* dstBytes, QxSdiFormat dstFormat) {
  if (QxStatus status = CheckFormats(srcFormat, dstFormat))
    return status;
  if (!srcBytes || *srcBytes <= 0)
    return QXAPI_E_INVALID_SRC;
  if (!dstBytes || *dstBytes <= 0)
    return QXAPI_E_DST_TOO_SMALL;
  if (!src || !dst)
    return QXAPI_E_INVALID_BUF;
  if (IsCompressed(dstFormat))
    return Compress(src, *srcBytes, srcFormat, dst, dstBytes, dstFormat);
  if (IsCompressed(srcFormat))
    return Decompress(src, srcBytes, srcFormat, dst, dstBytes, dstFormat);
  return Repack(src, *srcBytes, srcFormat, dst, dstBytes, dstFormat);
}

QxStatus QxSdi::Compress(const void* src, int srcBytes, QxSdiFormat srcFormat, void* dst,
                         int* dstBytes, QxSdiFormat dstFormat) const {
  if (IsActive(srcFormat) && !IsActive(dstFormat))
    return QXAPI_E_INVALID_FORMAT;
  if (Width(srcFormat) != Width(dstFormat))
    return QXAPI_E_INVALID_FORMAT;
  if (srcBytes != QxSdiUtility::BytesPerFrame(srcFormat))
    return QXAPI_E_INVALID_SRC;

  int capacity = *dstBytes;
  QxStatus status;
  if (Width(srcFormat) == QXAPI_SDIFMT_8BIT) {
    status = Utility->Compressor().Compress8(static_cast<const uint8_t*>(src), srcBytes, srcFormat,
                                             static_cast<uint32_t*>(dst), &capacity, dstFormat);
  } else if (Width(srcFormat) == QXAPI_SDIFMT_16BIT) {
    status = Utility->Compressor().Compress16(static_cast<const uint16_t*>(src), srcBytes, srcFormat,
                                              static_cast<uint32_t*>(dst), &capacity, dstFormat);
  } else {
    // The wide-sample encoder reads 16-bit words: unpack into scratch first.
    const QxSdiFormat work = (srcFormat & ~QXAPI_SDIFMT_WIDTH_MASK) | QXAPI_SDIFMT_16BIT;
    const int workBytes = QxSdiUtility::BytesPerFrame(work);
    std::unique_ptr<uint16_t[]> scratch(new (std::nothrow) uint16_t[size_t(workBytes) / 2]);
    if (!scratch)
      return QXAPI_E_OUT_OF_MEMORY;
    int unpacked = 0;
    QxSdiUtility::Unpack10To16(src, &srcBytes, srcFormat, scratch.get(), &unpacked);
    status = Utility->Compressor().Compress16(scratch.get(), unpacked, work,
                                              static_cast<uint32_t*>(dst), &capacity, dstFormat);
  }
  if (status == QXAPI_OK)
    *dstBytes = capacity;
  return status;
}

QxStatus QxSdi::Decompress(const void* src, int* srcBytes, QxSdiFormat srcFormat, void* dst,
                           int* dstBytes, QxSdiFormat dstFormat) const {
  if (!IsActive(srcFormat) && IsActive(dstFormat))
    return QXAPI_E_INVALID_FORMAT;
  if (Width(dstFormat) != Width(srcFormat) && Width(dstFormat) != QXAPI_SDIFMT_16BIT)
    return QXAPI_E_INVALID_FORMAT;
  const int frameBytes = QxSdiUtility::BytesPerFrame(dstFormat);
  if (*dstBytes < frameBytes)
    return QXAPI_E_DST_TOO_SMALL;

  const QxSdiDecompress& decoder = Utility->Decompressor();
  const uint32_t* stream = static_cast<const uint32_t*>(src);
  int consumed = *srcBytes;
  int written = 0;
  bool decoded;
  if (Width(dstFormat) == QXAPI_SDIFMT_16BIT)
    decoded = decoder.Decompress16(stream, &consumed, srcFormat, static_cast<uint16_t*>(dst),
                                   &written, dstFormat);
  else if (Width(dstFormat) == QXAPI_SDIFMT_8BIT)
    decoded = decoder.Decompress8(stream, &consumed, srcFormat, static_cast<uint8_t*>(dst),
                                  &written, dstFormat);
  else
    decoded = decoder.Decompress10(stream, &consumed, srcFormat, static_cast<uint8_t*>(dst),
                                   &written, dstFormat);
  if (!decoded)
    return QXAPI_E_INVALID_SRC;
  if (QxStatus status = QxSdiUtility::CheckFrame(static_cast<const uint8_t*>(dst), written, dstFormat))
    return status;
  *srcBytes = consumed;
  *dstBytes = written;
  return QXAPI_OK;
}

QxStatus QxSdi::Repack(const void* src, int srcBytes, QxSdiFormat srcFormat, void* dst,
                       int* dstBytes, QxSdiFormat dstFormat) const {
  if ((srcFormat & QXAPI_SDIFMT_CONTENT_MASK) != (dstFormat & QXAPI_SDIFMT_CONTENT_MASK))
    return QXAPI_E_INVALID_FORMAT;
  if (Width(srcFormat) == QXAPI_SDIFMT_8BIT || Width(dstFormat) == QXAPI_SDIFMT_8BIT)
    return QXAPI_E_INVALID_FORMAT;
  if (srcBytes != QxSdiUtility::BytesPerFrame(srcFormat))
    return QXAPI_E_INVALID_SRC;
  if (*dstBytes < QxSdiUtility::BytesPerFrame(dstFormat))
    return QXAPI_E_DST_TOO_SMALL;
  int written = 0;
  QxStatus status;
  if (Width(srcFormat) == QXAPI_SDIFMT_16BIT && Width(dstFormat) == QXAPI_SDIFMT_10BIT)
    status = QxSdiUtility::Pack16To10(src, &srcBytes, srcFormat, dst, &written);
  else if (Width(srcFormat) == QXAPI_SDIFMT_10BIT && Width(dstFormat) == QXAPI_SDIFMT_16BIT)
    status = QxSdiUtility::Unpack10To16(src, &srcBytes, srcFormat, dst, &written);
  else
    return QXAPI_E_INVALID_FORMAT; // the same width on both sides
  if (status == QXAPI_OK)
    *dstBytes = written;
  return status;
}
