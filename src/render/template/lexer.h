#pragma once

// The scanner of the template language: literal text, and inside "{{" "}}"
// the tokens of actions. It follows the text/template lexer of Go, including
// the trim markers "{{- " and " -}}", comments "{{/* */}}" and the texts of
// its error tokens, so templates written for that engine scan the same way.

#include <cstddef>
#include <string>
#include <string_view>

namespace drova::render::tmpl {

enum class ItemType {
  Error,         // value is the text of the error
  Bool,          // true or false
  Char,          // printable ASCII character; grab bag for comma etc.
  CharConstant,  // 'x'
  Comment,
  Complex,       // 1+2i
  Assign,        // =
  Declare,       // :=
  Eof,
  Field,         // .Name
  Identifier,    // name
  LeftDelim,
  LeftParen,
  Number,
  Pipe,
  RawString,     // `...`, quotes included
  RightDelim,
  RightParen,
  Space,         // run of blanks, tabs and line breaks inside an action
  String,        // "...", quotes included
  Text,          // literal text outside actions
  Variable,      // $ or $name
  // Keywords come after all the rest.
  Keyword,
  Block,
  Break,
  Continue,
  Dot,
  Define,
  Else,
  End,
  If,
  Nil,
  Range,
  Template,
  With,
};

struct Item {
  ItemType type = ItemType::Eof;
  size_t pos = 0;    // byte offset of the item in the input
  std::string val;
  int line = 1;      // line of the item's start

  // How the item reads in an error message: EOF, <keyword>, "text" (quoted,
  // the first ten characters and "..." when longer), or an error's own text.
  std::string String() const;
};

class Lexer {
 public:
  Lexer(std::string_view input, bool break_ok, bool continue_ok);

  // Next gives the next item; after the end (or an error) it gives Eof.
  Item Next();

 private:
  enum class State {
    Done, Text, LeftDelim, Comment, RightDelim, InsideAction, Space, Identifier,
    Field, Variable, Char, Number, Quote, RawQuote,
  };
  static constexpr char32_t kEof = 0xFFFFFFFF;

  State step(State s);
  char32_t next();
  char32_t peek();
  void backup();
  Item thisItem(ItemType t);
  State emit(ItemType t);
  void ignore();
  bool accept(std::string_view valid);
  void acceptRun(std::string_view valid);
  State errorf(std::string msg);
  bool atTerminator();
  bool atRightDelim(bool* trim);
  bool scanNumber();

  State lexText();
  State lexLeftDelim();
  State lexComment();
  State lexRightDelim();
  State lexInsideAction();
  State lexSpace();
  State lexIdentifier();
  State lexFieldOrVariable(ItemType t);
  State lexChar();
  State lexNumber();
  State lexQuote();
  State lexRawQuote();

  std::string_view input_;
  size_t pos_ = 0;
  size_t start_ = 0;
  bool at_eof_ = false;
  int paren_depth_ = 0;
  int line_ = 1;
  int start_line_ = 1;
  bool inside_action_ = false;
  bool break_ok_;
  bool continue_ok_;
  Item item_;
};

// Helpers the parser shares with the lexer.
bool isAlphaNumeric(char32_t r);

// formatU gives a rune the way "%#U" does: U+0025 '%'.
std::string formatU(char32_t r);

}  // namespace drova::render::tmpl
