#pragma once

// Constructors of the built-in renderers, and the pieces the serial formats
// share. The registry calls the constructors once.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "render/renderer.h"
#include "render/template/template.h"

namespace drova::render {

std::unique_ptr<Renderer> NewTable();
std::unique_ptr<Renderer> NewJSON();
std::unique_ptr<Renderer> NewNDJSON();
std::unique_ptr<Renderer> NewYAML();
std::unique_ptr<Renderer> NewSeparated(std::string name, char comma);
std::unique_ptr<Renderer> NewTemplate();
std::unique_ptr<Renderer> NewPlain();

// TemplateFunctions gives the functions the template format adds to the
// template language: json and cell.
tmpl::FuncMap TemplateFunctions();

// project gives a new object with only those members of `row` whose names are
// in `names` (exact top-level names; dotted names are not followed).
json::Object project(const json::Object& row, const std::vector<std::string>& names);

}  // namespace drova::render
