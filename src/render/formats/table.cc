#include "render/formats/table.h"

#include <algorithm>
#include <cstdint>
#include <set>

#include "render/formats/formats.h"
#include "render/sink.h"
#include "util/text.h"
#include "util/unicode.h"

namespace drova::render {

namespace {

constexpr int64_t kListLimit = 40;
constexpr int64_t kObjectLimit = 100;

// sanitizeInPlace applies sanitize to the bytes of `s` from `start` on. It
// tells whether the text is all ASCII, whose width is then its length.
bool sanitizeInPlace(std::string& s, size_t start) {
  bool ascii = true;
  size_t r = start;
  for (; r < s.size(); ++r) {  // most texts need no change: only look
    const auto c = static_cast<unsigned char>(s[r]);
    if (c < 32 || c == 127) break;
    ascii = ascii && c < 0x80;
  }
  if (r == s.size()) return ascii;
  size_t w = r;
  for (; r < s.size(); ++r) {
    const auto c = static_cast<unsigned char>(s[r]);
    if (c == '\n' || c == '\r' || c == '\t') {
      s[w++] = ' ';
    } else if (c >= 32 && c != 127) {
      s[w++] = static_cast<char>(c);
      ascii = ascii && c < 0x80;
    }
  }
  s.resize(w);
  return ascii;
}

// truncateInPlace cuts the text from `start` on to `limit` bytes
// (util::Truncate); a limit of 0 or less is none. True when it cut.
bool truncateInPlace(std::string& s, size_t start, int64_t limit) {
  return limit > 0 && util::TruncateInPlace(s, start, static_cast<size_t>(limit));
}

struct Text {
  size_t offset;
  size_t size;
  size_t width;  // in code points
};

// writeLine writes texts[first, first+n) padded to `widths`, without the
// blanks at the end of the line.
void writeLine(Sink& sink, const std::string& arena, const Text* texts, const std::vector<size_t>& widths) {
  std::string& out = sink.buffer();
  const size_t line_start = out.size();
  for (size_t c = 0; c < widths.size(); ++c) {
    const Text& t = texts[c];
    out.append(arena, t.offset, t.size);
    if (c + 1 < widths.size()) out.append(widths[c] - t.width + 2, ' ');
  }
  size_t end = out.size();
  while (end > line_start && out[end - 1] == ' ') --end;
  out.resize(end);
  out.push_back('\n');
  sink.Commit();
}

void renderList(Sink& sink, Document& doc, const Options& opts) {
  if (doc.rows.empty()) {
    sink.Write("No results.\n");
    return;
  }
  SortRows(doc.rows, opts.sort);
  const std::vector<std::string> columns = ResolveColumns(doc, opts);
  const int64_t limit = opts.wide ? 0 : (opts.max_width > 0 ? opts.max_width : kListLimit);

  // Every text of the table, held once in one arena; the lines refer to it.
  std::string arena;
  std::vector<Text> texts;
  const size_t lines = doc.rows.size() + (opts.no_headers ? 0 : 1);
  texts.reserve(lines * columns.size());
  std::vector<size_t> widths(columns.size(), 0);
  // add records the text from `start` on; its width is counted once, here.
  auto add = [&](size_t col, size_t start, bool ascii) {
    const size_t size = arena.size() - start;
    const size_t width = ascii ? size : util::RuneCount(std::string_view(arena).substr(start));
    texts.push_back({start, size, width});
    widths[col] = std::max(widths[col], width);
  };
  if (!opts.no_headers) {
    for (size_t c = 0; c < columns.size(); ++c) {
      const size_t start = arena.size();
      arena.append(util::ToUpper(columns[c]));
      add(c, start, false);
    }
  }
  const ColumnCells lookup(columns);
  std::vector<const json::Value*> cells;
  constexpr size_t kSample = 64;
  for (size_t r = 0; r < doc.rows.size(); ++r) {
    if (r == kSample) {
      // Size the arena for all rows from the first ones, to avoid regrowing it.
      arena.reserve(arena.size() / kSample * doc.rows.size() * 9 / 8);
    }
    lookup.Fill(doc.rows[r], cells);
    for (size_t c = 0; c < columns.size(); ++c) {
      const size_t start = arena.size();
      AppendCell(arena, cells[c]);
      const bool ascii = sanitizeInPlace(arena, start);
      const bool cut = truncateInPlace(arena, start, limit);
      add(c, start, ascii && !cut);
    }
  }

  for (size_t line = 0; line < lines && !sink.failed(); ++line) {
    writeLine(sink, arena, texts.data() + line * columns.size(), widths);
  }
}

void renderObject(Sink& sink, const Document& doc, const Options& opts) {
  if (!doc.object.isObject()) {
    std::string& out = sink.buffer();
    AppendCell(out, &doc.object);
    out.push_back('\n');
    sink.Commit();
    return;
  }
  const json::Object& obj = doc.object.asObject();
  const std::set<std::string_view, std::less<>> keep(opts.fields.begin(), opts.fields.end());
  std::vector<const json::Object::value_type*> members;
  size_t width = 0;
  for (const auto& member : obj) {  // the map keeps names in byte order
    if (!keep.empty() && keep.count(member.first) == 0) continue;
    members.push_back(&member);
    width = std::max(width, member.first.size());
  }
  const int64_t limit = opts.wide ? 0 : (opts.max_width > 0 ? opts.max_width : kObjectLimit);
  for (const auto* member : members) {
    std::string& out = sink.buffer();
    out.append(member->first);
    // Padding counts characters while the width counts bytes, as a "%-*s" does.
    util::AppendPadding(out, member->first, width);
    out.append("  ");
    const size_t start = out.size();
    AppendCell(out, &member->second);
    sanitizeInPlace(out, start);
    truncateInPlace(out, start, limit);
    out.push_back('\n');
    sink.Commit();
    if (sink.failed()) return;
  }
}

class Table final : public Renderer {
 public:
  std::string_view Name() const override { return "table"; }
  bool Streams() const override { return false; }
  Result<void> Render(std::ostream& w, Document& doc, const Options& opts) const override {
    Sink sink(w);
    if (doc.is_list) {
      renderList(sink, doc, opts);
    } else {
      renderObject(sink, doc, opts);
    }
    return sink.Flush();
  }
};

}  // namespace

std::string sanitize(std::string_view s) {
  std::string out(s);
  sanitizeInPlace(out, 0);
  return out;
}

std::unique_ptr<Renderer> NewTable() { return std::make_unique<Table>(); }

}  // namespace drova::render
