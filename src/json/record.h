#pragma once

// Reading a stream of records fast. RecordReader parses one record at a time
// into a flat tape that RecordView reads in place: no tree is built for the
// records the fast parser reads (nearly all of them). The rare record it
// refuses or cannot be trusted with (a -0, an integer beyond 64 bits, a lone
// surrogate escape) is read by the general reader (Parse) into a Value, which
// gives the same values for what both read and names the fault of what
// neither does.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "json/value.h"

namespace drova::json {

// The readable bytes that must follow a text given to RecordReader::read.
inline constexpr size_t kRecordPadding = 64;

// RecordView is one value of the record its reader read last, valid until the
// reader reads the next one. It is three pointers: copy it freely.
class RecordView {
 public:
  // Members are read in the order of the text, duplicates included.
  static constexpr bool kMembersSortedUnique = false;

  RecordView() = default;

  [[gnu::always_inline]] Type kind() const {
    switch (tag()) {
      case '[': return Type::Array;
      case '{': return Type::Object;
      case 'l':
      case 'u':
      case 'd': return Type::Number;
      case '"': return Type::String;
      case 't':
      case 'f': return Type::Bool;
      default: return Type::Null;
    }
  }

  bool boolean() const { return tag() == 't'; }

  double number() const {
    switch (tag()) {
      case 'l': return static_cast<double>(next<int64_t>());
      case 'u': return static_cast<double>(next<uint64_t>());
      default: return next<double>();
    }
  }

  // The number as a 64-bit integer when the text wrote it as one; a number
  // written with a fraction or exponent gives false (read number() then).
  [[gnu::always_inline]] bool integer(int64_t& out) const {
    if (tag() == 'l') {
      out = next<int64_t>();
      return true;
    }
    if (tag() == 'u') {
      const auto u = next<uint64_t>();
      if (u > static_cast<uint64_t>(INT64_MAX)) return false;
      out = static_cast<int64_t>(u);
      return true;
    }
    return false;
  }

  [[gnu::always_inline]] std::string_view string() const {
    const uint8_t* s = strings_ + payload();
    uint32_t len = 0;
    std::memcpy(&len, s, sizeof len);
    return {reinterpret_cast<const char*>(s + sizeof len), len};
  }

  template <class F>
  void forEachElement(F&& f) const {
    const uint64_t* end = close();
    for (const uint64_t* w = at_ + 1; w != end; w = after(w)) f(RecordView(w, tape_, strings_));
  }

  template <class F>
  void forEachMember(F&& f) const {
    const uint64_t* end = close();
    for (const uint64_t* w = at_ + 1; w != end;) {
      const RecordView key(w, tape_, strings_);
      const RecordView value(w + 1, tape_, strings_);
      f(key.string(), value);
      w = after(w + 1);
    }
  }

  // The member of that name; of duplicates, the last, as Parse keeps it.
  bool member(std::string_view name, RecordView& out) const {
    bool found = false;
    forEachMember([&](std::string_view key, RecordView value) {
      if (key.size() == name.size() && std::memcmp(key.data(), name.data(), key.size()) == 0) {
        out = value;
        found = true;
      }
    });
    return found;
  }

  bool element(uint64_t index, RecordView& out) const {
    const uint64_t* end = close();
    for (const uint64_t* w = at_ + 1; w != end; w = after(w)) {
      if (index-- == 0) {
        out = RecordView(w, tape_, strings_);
        return true;
      }
    }
    return false;
  }

  bool emptyContainer() const { return at_ + 1 == close(); }

  // A string it gives (a name or a value) is stored after its size, four
  // bytes in the host's order, and more than kHeadBytes readable bytes of
  // the parser's follow it: the kHeadBytes from its size on can be read
  // whole, and a short string compared with one load.
  static constexpr size_t kHeadBytes = 16;
  static void head(std::string_view s, char (&out)[kHeadBytes]) { std::memcpy(out, s.data() - 4, kHeadBytes); }

 private:
  friend class RecordReader;
  // A word of the tape: the kind in the top byte, the rest its payload.
  static constexpr uint64_t kPayload = (uint64_t{1} << 56) - 1;

  RecordView(const uint64_t* at, const uint64_t* tape, const uint8_t* strings)
      : at_(at), tape_(tape), strings_(strings) {}

  char tag() const { return static_cast<char>(*at_ >> 56); }
  uint64_t payload() const { return *at_ & kPayload; }
  template <class T>
  T next() const {
    T v;
    std::memcpy(&v, at_ + 1, sizeof v);
    return v;
  }
  // The closing word of this array or object.
  const uint64_t* close() const { return tape_ + static_cast<uint32_t>(*at_) - 1; }
  // The word after the value at w: numbers take two words, containers run to
  // their closing word.
  const uint64_t* after(const uint64_t* w) const {
    switch (static_cast<char>(*w >> 56)) {
      case '[':
      case '{': return tape_ + static_cast<uint32_t>(*w);
      case 'l':
      case 'u':
      case 'd': return w + 2;
      default: return w + 1;
    }
  }

  const uint64_t* at_ = nullptr;
  // Containers name their closing word by its index in the tape.
  const uint64_t* tape_ = nullptr;
  const uint8_t* strings_ = nullptr;
};

// RecordReader reads one record at a time; one per thread.
class RecordReader {
 public:
  enum class Outcome {
    Tape,    // read in place: view()
    Tree,    // read by the general reader: tree()
    Failed,  // not JSON: error()
  };

  RecordReader();
  ~RecordReader();
  RecordReader(RecordReader&&) noexcept;
  RecordReader& operator=(RecordReader&&) noexcept;

  // Reads the text of one record, which must be followed by kRecordPadding
  // readable bytes. Throws std::bad_alloc when memory runs out.
  Outcome read(std::string_view text);

  // Parses the lines of `block` together, in one pass over all of them:
  // parsing line by line costs a fixed amount for each line on top. read()
  // then takes a text of the block that is the next record parsed there,
  // spanning its line but for white space, as read already; any other text,
  // and every text after the first fault in the block, is read on its own.
  // The block must be whole lines, be followed by kRecordPadding readable
  // bytes and stay as it is until endBlock(), and its texts must come in
  // order.
  void beginBlock(std::string_view block);
  void endBlock();
  // Whether the record read last was parsed with its block.
  bool fromBlock() const { return from_block_; }

  RecordView view() const { return view_; }
  const Value& tree() const { return tree_; }
  // The general reader's message for a text that is not JSON.
  const std::string& error() const { return error_; }

 private:
  struct Parser;
  std::unique_ptr<Parser> parser_;
  RecordView view_;
  Value tree_;
  std::string error_;
  bool from_block_ = false;
};

}  // namespace drova::json
