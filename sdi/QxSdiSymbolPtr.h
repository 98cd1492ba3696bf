#ifndef QX_SDI_QXSDISYMBOLPTR_H
#define QX_SDI_QXSDISYMBOLPTR_H

#include <cstdint>

// A read cursor over the symbols (samples) of a frame buffer in any of the
// three layouts, so that checks on timing codes are written once for all
// widths. It does not own the buffer.
class QxSdiSymbolPtr {
public:
  // width: 8, 16, or 10 for the packed layout (any other value reads as 10).
  // count: symbols in the buffer. bitOffset: bit position of symbol 0 in a
  // 10-bit packed buffer.
  QxSdiSymbolPtr(const uint8_t* data, int count, int width, int bitOffset = 0)
      : Data(data), BitOffset(bitOffset), Count(count), Width(width), Index(0) {}
  virtual ~QxSdiSymbolPtr() = default;
  QxSdiSymbolPtr(const QxSdiSymbolPtr&) = default;
  QxSdiSymbolPtr& operator=(const QxSdiSymbolPtr&) = default;

  // Moves to a symbol inside the buffer; false (and no move) outside it.
  bool Seek(int position);
  int Position() const { return Index; }

  // The symbol k places after the cursor. Not tested against the count: the
  // caller stays inside the buffer. A 16-bit symbol is returned whole; a
  // 10-bit one reads the two bytes that hold it.
  uint16_t operator[](int k) const;

private:
  const uint8_t* Data;
  int32_t BitOffset;
  int32_t Count;
  int32_t Width;
  int32_t Index;
};

#endif
