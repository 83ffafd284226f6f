// PDF's character classes as its lexers read them: the six whitespace
// characters (NUL among them), the delimiters, and the regular characters
// that make up names, numbers and operators.
#pragma once

namespace qel_pdf_core::lexico {

inline bool blanco(char c) {
  return c == '\0' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

inline bool delimitador(char c) {
  return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' ||
         c == '/' || c == '%';
}

inline bool regular(char c) { return !blanco(c) && !delimitador(c); }

}  // namespace qel_pdf_core::lexico
