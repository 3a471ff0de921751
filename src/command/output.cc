/*
 * Turns command results into rendered text on the invocation's output. emit builds a document from
 * a capability's answer, renderRows fills one from ready rows, and both pass it to renderTo, which
 * writes through a FileStream. That stream gathers bytes in a 64 KiB buffer and shows a failed
 * stdio write in its state, which renderTo checks after a final flush.
 */
#include "command/output.h"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace drova::command {

FileStream::Buf::Buf(std::FILE* f) : f_(f), buf_(64 * 1024) {
  setp(buf_.data(), buf_.data() + buf_.size());
}

FileStream::Buf::~Buf() { flushBuffer(); }

// Resets the buffer even when fwrite falls short, so unwritten bytes are dropped rather than sent
// again by a later flush or the destructor.
bool FileStream::Buf::flushBuffer() {
  auto n = static_cast<size_t>(pptr() - pbase());
  bool ok = n == 0 || std::fwrite(pbase(), 1, n, f_) == n;
  setp(buf_.data(), buf_.data() + buf_.size());
  return ok;
}

FileStream::Buf::int_type FileStream::Buf::overflow(int_type c) {
  if (!flushBuffer()) return traits_type::eof();
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
  }
  return traits_type::not_eof(c);
}

std::streamsize FileStream::Buf::xsputn(const char* s, std::streamsize n) {
  if (n >= static_cast<std::streamsize>(buf_.size())) {
    // Earlier bytes go out first to keep the order; a block of 65536 bytes or more then skips the
    // buffer.
    if (!flushBuffer()) return 0;
    return static_cast<std::streamsize>(std::fwrite(s, 1, static_cast<size_t>(n), f_));
  }
  return std::streambuf::xsputn(s, n);
}

int FileStream::Buf::sync() {
  if (!flushBuffer()) return -1;
  return std::fflush(f_) == 0 ? 0 : -1;
}

// The base is built before buf_, so it starts without a buffer; rdbuf then attaches it and clears
// the error state that a null buffer sets.
FileStream::FileStream(std::FILE* f) : std::ostream(nullptr), buf_(f) { rdbuf(&buf_); }
FileStream::~FileStream() { flush(); }

namespace {

Result<void> renderTo(std::FILE* out, const Selected& sel, render::Document& doc) {
  FileStream stream(out);
  Result<void> r = sel.renderer->Render(stream, doc, sel.options);
  stream.flush();
  // The renderer's own error takes precedence; a write failure is reported only when rendering
  // succeeded.
  if (r.ok() && !stream) {
    return errs::Plain(fmt::format("write /dev/stdout: {}", std::strerror(errno)));
  }
  return r;
}

}  // namespace

Result<void> emit(const Runtime& rt, const std::optional<json::Value>& data,
                  const manifest::Capability& cap) {
  auto sel = rt.renderer();
  if (!sel.ok()) return std::move(sel).error();
  render::Shape shape{cap.Shape.ItemsPath, cap.Shape.Columns};
  if (!rt.options().items.empty()) shape.items_path = rt.options().items;
  render::Document doc = render::Build(data.value_or(json::Value()), shape);
  auto r = renderTo(rt.out(), *sel, doc);
  if (!r.ok()) return errs::Wrap(Kind::Runtime, "render output", std::move(r).error());
  return {};
}

Result<void> renderRows(const Runtime& rt, const cli::Command&, std::vector<json::Object> rows,
                        std::vector<std::string> columns) {
  auto sel = rt.rendererLenient();
  if (!sel.ok()) return std::move(sel).error();
  render::Document doc;
  doc.rows = std::move(rows);
  doc.is_list = true;
  doc.columns = std::move(columns);
  return renderTo(rt.out(), *sel, doc);
}

}  // namespace drova::command
