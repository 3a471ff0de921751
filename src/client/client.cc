/*
 * Sends a capability's action through the invoker once its parameters have passed validation, and
 * turns names and values into text. The conversions keep no state, and readJob also uses valueText
 * to get a job's identifier as text.
 */
#include "client/client.h"

#include "util/format.h"

namespace drova::client {

std::shared_ptr<Client> New(transport::InvokerPtr inv, const manifest::Manifest& man) {
  return std::make_shared<Client>(std::move(inv), man);
}

Result<transport::Response> Client::Call(const Context& ctx, const json::Object& params,
                                         const manifest::Capability& cap) const {
  // A failed check returns here, so nothing is sent for invalid parameters.
  if (Result<void> ok = Validate(params, cap); !ok) return std::move(ok).error();
  return inv_->Invoke(ctx, cap.Action, &params);
}

std::string FlagName(std::string_view name) {
  std::string out;
  // Room for four hyphens; a name with more capitals just makes the string grow.
  out.reserve(name.size() + 4);
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') {
      if (i > 0) out += '-';
      out += static_cast<char>(c - 'A' + 'a');
    } else {
      out += c;
    }
  }
  return out;
}

std::string valueText(const json::Value& v) {
  switch (v.type()) {
    case json::Type::Null: return "<nil>";
    case json::Type::Bool: return v.asBool() ? "true" : "false";
    case json::Type::Number: return util::FormatG(v.asNumber());
    case json::Type::String: return v.asString();
    case json::Type::Array: {
      std::string out = "[";
      for (size_t i = 0; i < v.asArray().size(); ++i) {
        if (i > 0) out += ' ';
        // Nested values recurse and text is not quoted, so [1, ["a b"]] gives "[1 [a b]]" and
        // cannot be parsed back.
        out += valueText(v.asArray()[i]);
      }
      return out + "]";
    }
    case json::Type::Object: {
      std::string out = "map[";
      bool first = true;
      for (const auto& [name, member] : v.asObject()) {
        if (!first) out += ' ';
        first = false;
        out += name + ":" + valueText(member);
      }
      return out + "]";
    }
  }
  return "";
}

}  // namespace drova::client
