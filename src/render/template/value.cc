/*
 * Builds template values from JSON data or computed text and writes them back as JSON or cell
 * text. Values made from data point into the document, which must outlive them; computed strings
 * are kept alive by own_, shared between copies. A list is a window from lo_ up to hi_ over a JSON
 * array, so slicing copies no elements.
 */
#include "render/template/value.h"

#include <charconv>
#include <cmath>

#include "render/document.h"

namespace drova::render::tmpl {

Val Val::String(std::string s) {
  auto owned = std::make_shared<const std::string>(std::move(s));
  Val v(Kind::String);
  // The view refers to the shared heap string, not to the parameter, so it stays valid when the
  // Val is copied or moved.
  v.s_ = *owned;
  v.own_ = std::move(owned);
  return v;
}

Val Val::FromJSON(const json::Value& j, bool elem) {
  Val v;
  switch (j.type()) {
    case json::Type::Null: v.kind_ = elem ? Kind::Nil : Kind::Invalid; break;
    case json::Type::Bool: v = Bool(j.asBool()); break;
    case json::Type::Number: v = Float(j.asNumber()); break;
    case json::Type::String:
      v.kind_ = Kind::String;
      v.s_ = j.asString();
      break;
    case json::Type::Array:
      v.kind_ = Kind::List;
      v.list_ = &j.asArray();
      v.hi_ = j.asArray().size();
      break;
    case json::Type::Object: v = FromObject(j.asObject()); break;
  }
  // Set last, because several cases replace the whole of v.
  v.elem_ = elem;
  return v;
}

Val Val::FromObject(const json::Object& o) {
  Val v(Kind::Map);
  v.map_ = &o;
  return v;
}

size_t Val::size() const {
  switch (kind_) {
    case Kind::String: return s_.size();
    case Kind::List: return hi_ - lo_;
    case Kind::Map: return map_->size();
    default: return 0;
  }
}

Val Val::at(size_t i) const {
  Val v = FromJSON((*list_)[lo_ + i], true);
  v.own_ = own_;
  return v;
}

// Offsets count from the current window: slicing 2..5 with 1 and 2 gives 3..4. The caller must
// ensure lo <= hi <= size(), since the list branch checks nothing.
Val Val::slice(size_t lo, size_t hi) const {
  Val v = *this;
  v.elem_ = false;
  if (kind_ == Kind::String) {
    v.s_ = s_.substr(lo, hi - lo);
  } else {
    v.hi_ = lo_ + hi;
    v.lo_ = lo_ + lo;
  }
  return v;
}

std::string_view Val::TypeName() const {
  switch (kind_) {
    case Kind::Invalid:
    case Kind::Nil: return "<nil>";
    case Kind::Bool: return "bool";
    case Kind::Int: return "int";
    case Kind::Float: return "float64";
    case Kind::String: return "string";
    case Kind::List: return "[]interface {}";
    case Kind::Map: return "map[string]interface {}";
  }
  return "<nil>";
}

void Val::AppendJSON(std::string& out) const {
  switch (kind_) {
    case Kind::Invalid:
    case Kind::Nil: out += "null"; return;
    case Kind::Bool: out += b_ ? "true" : "false"; return;
    case Kind::Int: {
      // The longest int64_t takes 20 characters with its sign, so the conversion cannot run out of
      // room.
      char buf[24];
      auto res = std::to_chars(buf, buf + sizeof buf, i_);
      out.append(buf, res.ptr);
      return;
    }
    case Kind::Float: out += json::FormatNumber(f_); return;
    case Kind::String: json::WriteString(out, s_); return;
    case Kind::Map: json::WriteTo(out, *map_, json::Indent::None); return;
    case Kind::List:
      out += '[';
      for (size_t i = lo_; i < hi_; ++i) {
        if (i > lo_) out += ',';
        json::WriteTo(out, (*list_)[i], json::Indent::None);
      }
      out += ']';
      return;
  }
}

void Val::AppendCell(std::string& out) const {
  switch (kind_) {
    case Kind::Invalid:
    case Kind::Nil: return;
    case Kind::Int: AppendJSON(out); return;
    case Kind::Float: {
      // Wrapped as JSON so that numbers get the same cell text as elsewhere in render.
      const json::Value n(f_);
      render::AppendCell(out, &n);
      return;
    }
    case Kind::Bool: out += b_ ? "true" : "false"; return;
    case Kind::String: out += s_; return;
    case Kind::List:
    case Kind::Map: AppendJSON(out); return;
  }
}

}  // namespace drova::render::tmpl
