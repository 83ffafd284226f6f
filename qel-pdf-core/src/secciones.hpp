// Opening a PDF whose cross-reference is split into many sections.
//
// MuPDF 1.21 looks an object up by walking the sections from the newest until
// one defines it, at every lookup: the index it keeps of where each object was
// found is read and then set back to the newest section. An update that lists
// each object in a section of its own (100,000 sections) makes the opening
// alone, which looks every object up once, take most of a minute, and every
// later lookup as long as the object is old. Such a file is opened here with
// its older sections read once and joined into one: MuPDF sees the newest
// section as it is in the file and a single section under it that holds, for
// each object, the entry of the newest older section that defines it, which
// is the one MuPDF would have picked. The document reads the file's own bytes
// afterwards, so what is written after it is appended to them.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "mupdf.hpp"

namespace qel_pdf_core::secciones {

// A file read as parts in a row: an original and what was appended to it.
using Partes = std::vector<std::span<const std::uint8_t>>;

// Opens the PDF that `partes` make, which must outlive the document: joined
// as above when its chain has more than `limites::kSeccionesSinUnir` sections
// of table form, each well formed; as MuPDF opens it otherwise, and whenever
// the joined reading would need MuPDF to repair the file. Throws what MuPDF
// throws.
mupdf::Documento abrir(const Partes& partes);

}  // namespace qel_pdf_core::secciones
