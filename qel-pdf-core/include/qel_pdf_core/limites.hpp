// Every cap the code applies to what it reads, draws, keeps or returns, in one
// place: each with the reason for its value and the test that shows it. The
// code uses these constants; a cap changes here or not at all.
//
// Two caps live beside their code in the desktop shell, which never sees the
// core, and are listed here so that the list is whole:
// - Menus nest at most 16 levels (app/shell/menu.cpp, kNiveles): the page
//   describes the menu bar and the builder recurses once per level; deeper is
//   refused with a text. Test: the window tier, "un menú anidado muy hondo se
//   rechaza con texto" (tests/ventana/arnes.py).
// - An embedded page file inflates to at most 64 MiB
//   (app/configuracion/paginas.hpp, descomprimir): the files are ours, so a
//   larger result can only be a damaged stream. Test: Paginas.FlujoDanadoEsUnError.
// The outside programs have caps of their own, beside their code:
// - A child's standard output and error are kept up to 1 MiB each
//   (app/proceso, kCapturaMaxima): the tools read there (tar, dpkg-deb, gpgv)
//   say a few lines, and a runaway one must not fill the memory.
//   Test: Proceso.LaSalidaCapturadaTieneTope.
// - A detached signature is read up to 64 KiB (app/libreoffice, descarga.hpp,
//   kFirmaMaxima): one is a few hundred bytes. Test: Descarga.UnaFirmaDemasiadoLarga.
// - LibreOffice runs at most 180 s a document (app/libreoffice, Limites):
//   then its process group is killed. Test: Falso.CadaFinDelConvertidor ("duerme").
// The bridge sets no depth on the page's JSON: every walk of it is iterative
// (app/shell/puente.cpp, canales_en) and its arguments are never copied, here
// or in qel-pdf-puente. Tests: the window tier, "argumentos anidados muy hondo
// no tumban la ventana" and "una escucha con argumentos anidados muy hondo no
// tumba la ventana"; puente, test_argumentos_anidados_muy_hondo.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace qel_pdf_core::limites {

// ---------------------------------------------------------------------------
// Reading files.

// The bytes of any file read whole (a document, an image to import or to
// preview, the library's index): 2 GiB, far beyond any document people open,
// while the engine keeps each open document's bytes in memory. Only regular
// files are read at all, so a device that never ends (/dev/zero, or a link to
// it) is refused before a byte is read.
// Tests: Hostiles.CadaEstructuraDaUnErrorOUnaRespuesta (/dev/zero and a link to
// it), Doc.AbrirDaElResultadoOElErrorQueCorresponde (a pipe), Esquema.CadaErrorConSuEstadoYSuMensaje
// (cero.png), Biblioteca.UnIndiceQueNoEsUnArchivoNoSeLee.
inline constexpr std::uint64_t kBytesDeArchivo = std::uint64_t{2} << 30;

// ---------------------------------------------------------------------------
// Opening a document.

// "%PDF-" must lie wholly within the first 1,024 bytes, where readers in
// common use look for it; anything else is NotAPdf.
// Test: Doc.AbrirDaElResultadoOElErrorQueCorresponde (en_1019.pdf, en_1020.pdf).
inline constexpr std::size_t kVentanaCabecera = 1024;

// A cross-reference chain of more sections than this is read by the core and
// joined into one section under the newest (secciones.hpp): MuPDF 1.21 walks
// every section from the newest at each lookup of an object, so its cost grows
// with the number of sections times the number of objects. Updates in common
// use add one section each, and documents signed and updated many times have
// tens; at 256 MuPDF's walk still costs little, and below it every file is
// read by MuPDF alone, as it always was.
// Tests: Secciones.LaLecturaUnidaEsLaDeMupdf, Secciones.CienMilSeccionesSeAbren,
// Secciones.CienMilSeccionesSeFirmanAMano.
inline constexpr int kSeccionesSinUnir = 256;

// The depth of the walk over /AcroForm /Fields and their /Kids, which tells
// whether a document has signature fields and signed ones. Real forms nest a
// few levels, one per part of a field's dotted name; the walk recurses once per
// level, and a crafted chain of /Kids may be as deep as the file is long, which
// would exhaust the engine thread's stack. 32 levels is far beyond any form
// people fill in and keeps the recursion small; fields below it are not seen.
// (Repeated children are skipped by a visited set, which keeps the walk linear.)
// A composed document's form is pruned with the same depth: fields below it
// are dropped, and a parent left without kids with them.
// Tests: Doc.CamposDeFirmaYCertificacion (profundidad_32.pdf, profundidad_33.pdf),
// Componer.ElFormularioGuardaSoloLosCamposConWidgetEnPaginasQueQuedan.
inline constexpr int kProfundidadDeCampos = 32;

// The levels of a page tree or of a name tree (the named destinations).
// MuPDF walks both recursively, one call per level: loading the map of pages
// that the outline's links are resolved through, and looking a name up. A real
// tree is balanced and shallow (four levels of 32 children hold a million
// pages), while a crafted chain of /Kids can be as deep as the file is long
// and would run the engine thread out of stack, whatever its size. Deeper
// page trees are refused at open (Corrupt), deeper name trees when the outline
// is read; MuPDF itself stops following inherited page attributes after about
// a hundred levels, so no readable page lies deeper.
// A composition's own walk of a source's page tree keeps the same bound
// (Corrupt, "árbol de páginas demasiado profundo"), which only a document that
// was refused at open could pass.
// Test: Hostiles.CadaEstructuraDaUnErrorOUnaRespuesta (hostil_paginas_hondas.pdf,
// hostil_nombres_hondos.pdf); Componer.UnArbolDePaginasMalFormadoEsCorrupt.
inline constexpr std::size_t kProfundidadDeArboles = 256;

// The dictionaries looked at when a form field's attribute (/FT, /V) is
// inherited, or its full name gathered, through /Parent: the field and up to
// 31 ancestors. Real forms nest a few levels; a crafted /Parent chain may loop
// forever. Test: Lugares.LaHerenciaDeUnCampoMiraTreintaYDosNiveles.
inline constexpr int kNivelesDeHerencia = 32;

// ---------------------------------------------------------------------------
// Reading a document.

// Objects of open documents kept parsed after describing them: 50,000 in all,
// about 20 MiB at the ~400 bytes a parsed object and its entry take. Composing
// copies pages straight from the open document, so objects kept parsed are
// not parsed again; a document that would pass the total lets go of what
// describing it parsed, and composing it parses that again. Five documents of
// 40,000 objects open at once hold 140 MiB with all their objects kept, 66 MiB
// with the cap. Test: Engine.LosObjetosConservadosTienenTope.
inline constexpr std::size_t kObjetosConservados = 50'000;

// The outline handed to MuPDF: at most 1,024 levels and 100,000 entries.
// MuPDF checks, builds and frees the outline recursively, one call per level,
// so a crafted outline nested a hundred thousand levels deep (under 2 MB of
// file) would end the process before any cut of ours applied; the outline is
// walked first, iteratively, and one beyond either limit is answered as an
// outline that cannot be read. A thousand levels cost MuPDF a few hundred
// kilobytes of stack at most; the returned tree is cut far above that
// (`kNivelesDeIndice`). A hundred thousand entries is many times the largest
// outline of a real book, and bounds the walk and the reply when /Next links
// run on through a crafted file.
// Test: Hostiles.CadaEstructuraDaUnErrorOUnaRespuesta (hostil_indice_hondo.pdf,
// hostil_indice_ancho.pdf).
inline constexpr std::size_t kProfundidadDeIndice = 1024;
inline constexpr std::size_t kEntradasDeIndice = 100'000;

// The outline levels returned. Real outlines nest a handful of levels; one
// read may nest up to `kProfundidadDeIndice`, and the tree is built, written
// as JSON, freed and shown by code that recurses once per level. A composition
// reads a source's outline with the same cut, since it rewrites it level by level.
// Test: Lectura.UnIndiceDemasiadoHondoSeCortaSinAgotarLaPila.
inline constexpr std::size_t kNivelesDeIndice = 256;

// The boxes one search returns in all. The reply is one message and the page
// draws every box; a search for a common letter in a long document would
// otherwise answer with millions. The pages after the budget is spent are not
// searched. Test: Lectura.ElPresupuestoDeBusquedaAlcanzaParaMilCajas.
inline constexpr int kCajasDeBusqueda = 1000;

// The time one step of a long request over many pages (a search, the places
// to sign over a page range) holds the engine thread: 50 ms, after the page
// under way. Between steps the engine serves whatever was sent meanwhile, so
// a page image asked for during a search of a million pages waits for one
// step, not for the search; the long request ends early, Cancelado, when the
// document is closed or the same request starts again on it.
// Test: puente-hostiles, Pasos.
inline constexpr std::chrono::milliseconds kPasoDelMotor{50};

// ---------------------------------------------------------------------------
// Rendering.

// The scales a render may ask for: the page zooms from 10% to 800%. Other
// finite scales are clamped; a non-finite one renders at 1.
// Test: Escala.SeNormalizaAntesDeEnviarse.
inline constexpr float kEscalaMinima = 0.1f;
inline constexpr float kEscalaMaxima = 8.0f;

// The pixels of one page image: about 40 million (120 MB of RGB while it is
// drawn), so that a poster-sized page at 800% cannot exhaust memory; such a
// page is drawn at the largest scale that fits instead.
// Tests: Escala.ElLimiteGuardaLaImagenBajoCuarentaMegapixeles, Render.LasPaginasEnormesSeReducen.
inline constexpr double kPixelesDeRender = 40'000'000.0;

// The bytes of PNG kept by the render cache (128 MiB): hundreds of
// screen-sized pages for scrolling back and forth, with the process's memory
// bounded. A page larger than the whole budget is not kept.
// Test: Cache.UnaEntradaDelTamanoDelPresupuestoDesalojaATodas.
inline constexpr std::uint64_t kPresupuestoDeCache = 134'217'728;

// ---------------------------------------------------------------------------
// A document's own fonts (read for editing text with them).

// Forms searched for a font below the page: three deep. A font a page draws
// through a Form inside a Form inside a Form is found; one level deeper it is
// not. Only the first 256 XObjects of each resources dictionary are looked at.
// A resources dictionary already searched is not searched again at the same
// depth or deeper, so Forms shared along many paths are walked once.
// Tests: Buscar.PorNombreEnRecursosYFormasAnidadas (fuentes_raras.pdf, whose
// second page names one Form 256 times at each of four levels).
inline constexpr int kProfundidadDeFormas = 3;
inline constexpr int kXObjectsPorRecursos = 256;

// The widths read from a simple font's Widths (one per code of a byte), from
// one array of a CID font's W (65,536, one per two-byte code), and the codes
// one W range covers (65,537: the first code and 65,536 after it).
// Test: LeerW.RangosArreglosYLimites.
inline constexpr int kAnchosDeWidths = 256;
inline constexpr int kAnchosPorArregloW = 65536;
inline constexpr std::int64_t kCodigosTrasElPrimeroW = 65536;

// A ToUnicode CMap: read up to 16 MiB (real ones hold at most a few hundred
// kilobytes even for large CJK fonts, and the stream is decoded into memory
// whole); one bfrange maps at most 65,536 codes; one CMap gives at most 2^20
// mappings. Only one- and two-byte codes are ever used, so no real font needs
// more than tens of thousands, and a crafted list of ranges could otherwise
// ask for billions. Tests: CMap.UnRangoEnormeSeCortaEnSesentaYCincoMilCodigos.
inline constexpr std::size_t kBytesDeCMap = 16u << 20;

inline constexpr std::uint32_t kCodigosTrasElBajoBfrange = 65535;
inline constexpr std::size_t kEntradasDeCMap = 1u << 20;
// ---------------------------------------------------------------------------
// Editing pages.

// Inline dictionaries and arrays nested inside one another in a page's
// content, as the tag clean-up reads them: 256 levels. Marked-content
// property lists nest a level or two; the reader recurses once per level, and
// a crafted stream of a million "[" would exhaust the engine thread's stack.
// Deeper content is read as unreadable, which refuses the edit only when the
// content may hold an alternate text. Test: Etiquetas.ElLexicoLeeCadaContenido.
inline constexpr int kAnidamientoDeContenido = 256;

// The levels of the structure ParentTree searched for a page's elements, and
// the ancestors climbed from each element: real trees are a few levels deep
// and real structures a few dozen; a crafted /Kids or /P chain may loop or run
// as long as the file. Test: Etiquetas.LaEstructuraDeLaPaginaPierdeSusTextos.
inline constexpr int kProfundidadDeArbolDeNumeros = 32;
inline constexpr int kAncestrosDeEstructura = 64;

// How far a page's content may restore graphics states it never saved ("Q"
// beyond its own "q") before something is stamped after it: as many "q" go
// before the old content, so that its "Q" cannot reach past them. Sloppy
// producers fall a level or two; a crafted stream of a million "Q" would
// make the page as long again in "q". Deeper, the stamp is refused (Corrupt).
// Test: Cierre.CadaContenidoAbiertoSeCierra.
inline constexpr long kCaidaDeContenido = 256;

// Graphics states saved with q while removing line art under a cover: the
// filter keeps them in fixed storage, as it runs between MuPDF's C frames.
// Real pages nest a handful. Deeper content cannot be followed, and what it
// draws under a removing cover cannot be known gone, so the edit is refused
// (Corrupt) rather than saved with it. Test: Editar.LasComprobacionesVanEnSuOrden.
// The same depth bounds the graphics states and marked-content sequences
// followed to know which sequences a cover reaches (editar/tramos.cpp):
// deeper, the page's alternate texts are all taken, as before sequences
// were followed.
inline constexpr int kPilaDeEstados = 64;

// Forms drawn inside forms that the same filter follows under a removing
// cover: each level is a copy and a recursion. Deeper ones touching a cover
// refuse the edit the same way. Test: Editar.LasComprobacionesVanEnSuOrden.
inline constexpr int kFormasEnRedaccion = 8;

// Cells of a tiling pattern that the check after a removing cover looks at
// for one text of the cell, to read it where the fill paints a copy under a
// cover. A cover over more cells than this, of a pattern whose cell holds
// text, is refused by the removal before it is checked (it meets more than
// one cell); the cap only bounds the check's work on a pattern of tiny
// steps. Test of the copies:
// PromesaDeTapas.ElTextoDeUnaCeldaSeJuzgaDondeLoPintaElRelleno.
inline constexpr int kCopiasDeCeldaComprobadas = 256;

// An image a removing cover only partly hides is written again with its
// hidden pixels blank. A 49 KB file may declare a 20000 x 20000 image, and
// decoding it whole held the engine for minutes in gigabytes, so none is
// held whole: its rows are read as a stream of its own samples wherever
// MuPDF's filters give them (every compression but JPEG 2000), JPEG 2000 is
// decoded by OpenJPEG in bands of at most 64 MiB (its 32-bit samples and
// work space), anything else by MuPDF in bands of at most 64 MiB (a band and
// its conversion to gray or RGB), and the new image's compressed bytes may
// take at most 128 MiB (held twice while the object is made). With MuPDF's
// own buffer for one band that stays under 512 MiB whatever the image. An
// image of more than 2^30 pixels (beyond a page of A0 scanned at 1200 dpi), a
// row wider than a band, or a larger result is refused as ImagenGrande, since
// decoding it band after band would itself take minutes.
// Tests: ImagenEnorme.BajoUnaTapaNoRetieneElMotor (editar_imagen_enorme.pdf,
// editar_imagen_desmedida.pdf), EditarReal.UnaImagenDeBitsSeBlanqueaPixelAPixel,
// EditarEscaneo.CadaClaseDeImagenSeBlanqueaSoloBajoLaTapa (an A4 page at
// 300 dpi in colour JPEG 2000), G4.PasarDelTopeEsUnError.
inline constexpr std::uint64_t kPixelesBajoTapa = std::uint64_t{1} << 30;
inline constexpr std::uint64_t kBytesDeBandaBajoTapa = std::uint64_t{64} << 20;
inline constexpr std::size_t kBytesDeImagenBajoTapa = std::size_t{128} << 20;

// Photos to PDF.

// The longest side of a page made from a photo: many PDF readers refuse pages
// longer than 200 inches (14,400 points), so a larger image is scaled down to
// fit. Test: ImagenesAPdf.TamanoPorResolucionYTope.
inline constexpr float kLadoDePagina = 14400.0f;

// The longest page side over the shortest: 4,800, the longest side
// (`kLadoDePagina`) over 3 points, the shortest page side readers in common use
// accept. An image longer than that against its width cannot become a page
// within both without being stretched: a 10,000,000 x 1 PNG made a page of
// 14,400 x 0.00144 points. It is refused (ImagenGrande) rather than written
// as a page no one can see. Test: ImagenesAPdf.ImagenesDesmedidas.
inline constexpr float kProporcionDePagina = 4800.0f;

// The longest side, in pixels, of an image a page is made from: 65,535.
// MuPDF does not load a PDF image with a side past 65,536 pixels ("image is
// too wide"), so neither this application nor mutool draws a page that holds
// one, and JPEG's own sides stop at 65,535. A PNG or TIFF page with a longer
// side is reduced as it is decoded, as one past the memory it may take
// (`kBytesPorPixelDePagina`) is. A JPEG is embedded as its own bytes, never decoded here, and has no
// pixel cap. Test: ImagenesAPdf.ImagenesDesmedidas.
inline constexpr std::uint32_t kLadoDeImagenEnPagina = 65535;

// The pixels of a PNG page MuPDF decodes and embeds itself: 40 million. A
// larger one is read here, rows as they come, and held only as 8-bit samples
// (a 45-million-pixel 600-dpi scan is 135 MB as RGB); MuPDF would hold it
// whole at least twice. Test: ImagenesAPdf.LoQueCabeNoSeReduce (45 Mpx PNG).
inline constexpr double kPixelesDePaginaDeImagen = 40'000'000.0;

// What a PNG or TIFF page may hold for each of its pixels while it is made:
// 8 bytes, its samples (up to four colours and alpha) and their deflated copy
// beside them. A page whose pixels fit what the job may still take at this
// rate (134 million within `kMemoriaPorTrabajo`: a 600-dpi A3 scan of 70
// million fits whole) is embedded at its own resolution; only one that cannot
// is reduced as it is decoded, to the pixels that fit, and the conversion's
// answer names it and the resolution it got. Before, every page past 40
// million pixels was resampled: a 45-million-pixel 600-dpi scan came out at
// 566 dpi. Tests: ImagenesAPdf.LoQueCabeNoSeReduce,
// ImagenesAPdf.UnEscaneoReducidoConservaSusTonos.
inline constexpr std::uint64_t kBytesPorPixelDePagina = 8;

// The pixels a PNG or TIFF page may declare at all: 2^30, beyond A0 scanned
// at 600 dpi (560 million) and A4 at 2400 dpi. Memory is bounded by reading
// rows as they come, but time is not: a Group 4 file of a few kilobytes can
// declare tens of billions of white pixels, one bit a row, and every pixel
// declared is decoded and averaged. Larger ones are refused (ImagenGrande).
// Test: ImagenesAPdf.TiffsHostilesSeLeenOSeRechazan (tiff_g4_inmenso.tif).
inline constexpr std::uint64_t kPixelesDeclaradosDeImagen = std::uint64_t{1} << 30;

// An image's own colour profile (a PNG's iCCP chunk, a JPEG's APP2 pieces, a
// TIFF's tag) is kept up to 16 MiB: real ones are a few kilobytes to a few
// hundred (cameras and printers with large tables); a JPEG's pieces can hold
// at most 255 x 65,519 bytes. A larger one is left out: the image keeps its
// colours as device colours.
// Test: ImagenesAPdf.CadaImagenSeVeComoLaFuente.
inline constexpr std::size_t kBytesDePerfilDeColor = std::size_t{16} << 20;

// The TIFF directories (pages) read from one file: a crafted file may chain
// thousands of tiny directories, and no scan has this many pages. A file with
// more, or whose chain loops, is refused.
// Test: ImagenesAPdf.ArchivosQueNoSirvenNoTocanElDestino (bucle.tif).
inline constexpr std::uint32_t kDirectoriosTiff = 4096;

// The largest block libtiff may allocate while reading a TIFF page: 512 MiB,
// half of `kMemoriaPorTrabajo`. Strips are read as they come, so only one
// strip (or a row of tiles) is held at a time; a directory that asks for more
// (a crafted count of samples or entries) is refused rather than allocated.
// Test: ImagenesAPdf.TiffsHostilesSeLeenOSeRechazan (no fixture reaches it:
// libtiff refuses each of them sooner).
inline constexpr std::uint64_t kBloqueDeTiff = std::uint64_t{512} << 20;

// The largest block MuPDF may ask for at once: 64 GiB, more than any machine
// the program runs on has. A larger request comes from a size a file
// declared, such as a stream /Length of 10^12 that MuPDF reads as a negative
// int and then as a size of 2^64 bytes; it fails as a lack of memory would,
// instead of reaching an allocator that may end the process for it.
inline constexpr std::size_t kBloqueDeMupdf = std::size_t{64} << 30;

// ---------------------------------------------------------------------------
// Composing documents.

// The levels of objects reachable from a document's trailer when it is
// written (a composed, edited or signed document): MuPDF's writer marks them
// recursively, to drop the unreachable ones, one call per level, and a
// crafted chain of 100,000 objects, each naming the next (a file of 7 MB),
// ran the engine thread's 8 MB stack out and ended the process. The bound is
// the stack itself, not a count chosen beside it: a level costs MuPDF
// 1.21.1's marker 96 bytes (six saved registers, 40 bytes of its own and the
// return address, read from its code), counted as `kPilaPorNivel`, and the
// writer may go as deep as the calling thread's free stack, less
// `kPilaDeReserva` for what runs above the deepest level, holds. Real
// documents nest a few dozen levels, but a plain chain is common: a flat
// outline of 60,000 entries links each to the next, and a 10,000-page report
// with a "next page" link on each nests 40,000. The engine thread has a stack
// of `kPilaDelMotor` for them (reserved, and touched only as deep as a walk
// goes): some 250,000 levels. A deeper document is not written (Corrupt,
// naming the levels the stack holds).
// Tests: Componer.UnaCadenaDeObjetosDemasiadoLargaNoSeEscribe; puente-hostiles,
// Robustez.test_documentos_largos_y_planos (the flat outline).
inline constexpr std::size_t kPilaPorNivel = 128;
inline constexpr std::size_t kPilaDeReserva = std::size_t{1} << 20;
inline constexpr std::size_t kPilaDelMotor = std::size_t{32} << 20;

// The depth of the name tree of destinations read to make named destinations
// explicit. Writers balance these trees a few levels deep; nodes below this
// depth are ignored, and links to their names are dropped as dangling.
// Test: Componer.LosEnlacesLlevanSoloAPaginasQueQuedan (H64 kept, H65 dropped).
inline constexpr int kProfundidadDeNombres = 64;

// The objects a destination is followed through, itself included: a name, its
// dictionary and the array take three; a longer chain is unresolved, which also
// ends a chain that loops.
// Test: Componer.LosEnlacesLlevanSoloAPaginasQueQuedan (Cadena3, Cadena4).
inline constexpr int kPasosDeDestino = 4;

// ---------------------------------------------------------------------------
// Hand-signature images.

// The pixels a signature image may declare: larger ones (50 million, 200 MB
// as RGBA) are refused with ImagenGrande before any pixel is decoded, since a
// small file may declare a huge image. (Photos to PDF reduce larger PNG and
// TIFF pages as they are read instead: `kBytesPorPixelDePagina`.)
// Tests: Preparar.ImagenesQueNoSirven (img_7072.png),
// ImagenesAPdf.TiffsHostilesSeLeenOSeRechazan (tiff_g4_inmenso.tif).
inline constexpr std::uint64_t kPixelesDeImagen = 50'000'000;

// The longest side kept: a signature is shown a few centimetres wide, so
// larger images are reduced by an integer factor and the library stays small.
// Test: Preparar.LasImagenesGrandesSeReducen.
inline constexpr std::uint32_t kLadoDeImagen = 2000;

// The hexadecimal digits of a library identifier. The library makes 20 (a
// 64-bit clock and a 16-bit counter); an index written by hand may hold
// others, and only identifiers of 1 to 32 such digits ever name a file.
// Test: Biblioteca.IdentificadorNoValidoNoLlegaAlDisco.
inline constexpr std::size_t kDigitosDeIdentificador = 32;

// The characters of a signature's display name: the page shows it on one line
// of a list. Test: LimpiarNombre.QuitaControlesRecortaYCorta.
inline constexpr std::size_t kCaracteresDeNombre = 80;

// ---------------------------------------------------------------------------
// Digital signatures.

// The bytes of one attribute read from a PKCS#11 token (a certificate, an
// identifier): 1 MiB. Certificates on cards are a few kilobytes; a module that
// announces more is answered as if the attribute were unreadable, instead of
// having us allocate whatever it claims.
// Test: ModuloFalso.RespuestasDelModulo (valor_enorme).
inline constexpr std::size_t kAtributoPkcs11 = 1 << 20;

// The objects one search on a PKCS#11 token may return: cards hold a few
// dozen; a module that never says "no more" would otherwise hold the worker
// forever. A longer search fails as a device error.
// Test: ModuloFalso.RespuestasDelModulo (sin_fin).
inline constexpr std::size_t kObjetosPkcs11 = 10'000;

// The objects visited while telling what role each object of the final
// document plays (page content, form field, annotation, security store...):
// one visit per object and role, and per widget for appearance streams that
// widgets share. Real documents need a few per object; 4 million is many
// times a 100,000-page document. Past it the later revisions are not judged:
// every signature of the file shows the warning "later changes could not be
// checked", never a verdict. Every signature is analysed whatever their
// number; each opens the file once more up to its signed bytes.
// Not tested: a file that reaches it takes millions of steps to walk, which
// under the sanitizers is minutes.
inline constexpr std::size_t kVisitasDeRevisiones = 4'000'000;

// The decoded bytes compared when a later revision stores a stream again with
// other raw bytes: 1 GiB for the whole analysis, read in pieces. Honest
// writers keep streams where they were, so this only meets re-encoded
// streams and deflate bombs. Past it what is left is not judged: the
// signatures still to analyse show "later changes could not be checked".
// Not tested: reaching it means decoding a gigabyte.
inline constexpr std::uint64_t kBytesComparados = std::uint64_t{1} << 30;

// The XMP metadata packet read to tell a signer's bookkeeping (dates,
// producer, instance id) from another change: 4 MiB a side. Real packets are
// a few kilobytes with their padding; a larger one is compared no further and
// its change counts as another change.
// Not tested: the packet is only compared when it changed.
inline constexpr std::size_t kBytesDeMetadatos = std::size_t{4} << 20;

// The time the drawing of pages to compare signed revisions with the file as
// it stands may take, for every signature of one verification together: 8 s,
// checked before each page is drawn, so that another document waits at most
// that and the one page then being drawn. An honest revision reaches the
// pages its widgets are on, or those that draw with the form's defaults it
// changed, each drawn in milliseconds; past it the later revisions are "later
// changes could not be checked", never clean.
// Test: Permitidos.DieciseisPaginasPesadas.
inline constexpr std::chrono::milliseconds kTiempoDeDibujoComparado{8'000};

// The longer side, in pixels, of a page drawn for that comparison: 500,
// about 60 dpi on an A4 page, where a changed digit of 10-point text still
// changes pixels and a page draws in milliseconds.
inline constexpr float kLadoDeDibujoComparado = 500.0f;

// The whitespace read out of a later signature's or time stamp's appearance
// before it counts as drawing something: 4 KiB. Writers of an invisible
// appearance leave it empty; a form of more blanks than that, or a deflate
// bomb of them, is taken as drawing rather than read to its end.
// Test: Ataques.LoQueDibujaUnSello ("4 KiB and more of blanks").
inline constexpr std::size_t kBlancosDeAparienciaVacia = 4096;

// One item of a document security store (a certificate, an OCSP response, a
// CRL), decoded: 64 MiB, above the largest CRLs published; the items of one
// store together: 256 MiB. A store past either is not well formed.
// Test: Revisiones.UnAlmacenDemasiadoGrandeNoSeLee (one item; the total is
// not tested, it takes four such items).
inline constexpr std::size_t kBytesDeItemDss = 64u << 20;
inline constexpr std::size_t kBytesDeDss = 256u << 20;

// The nesting of indefinite-length BER elements followed to find where the
// CMS in a signature's /Contents ends: a CMS nests about ten levels; a
// crafted run of nested indefinite lengths is refused past this.
// Test: Crudas.ElCmsSeCortaPorSuLargoBer.
inline constexpr int kNivelesBer = 64;

// ---------------------------------------------------------------------------
// Exports.

// The resolutions of an image export: 36 dpi is a thumbnail, 600 dpi print
// quality; other requests are clamped. Large pages are drawn under
// `kPixelesDeRender` whatever the resolution.
// Test: AImagenes.IgualQueMutoolDraw (conv_chica.pdf at 0 and 1200 dpi).
inline constexpr std::uint32_t kPppMinimo = 36;
inline constexpr std::uint32_t kPppMaximo = 600;

// The longest side of a JPEG file: the format records each side in 16 bits. A
// page image wider or taller ends the export with ImagenGrande.
// Test: AImagenes.UnJpegDemasiadoAnchoNoDejaNada (conv_tira.pdf).
inline constexpr int kLadoJpeg = 65535;

// The pages an export works on at once, one per thread: four page images at
// the pixel cap hold about 480 MB.
// Test: AImagenes.IgualQueMutoolDraw (files and progress in page order).
inline constexpr unsigned kHilosDeExportacion = 4;

// The pixels an image of a page may have to go into a Word file: it is drawn
// whole before it is scaled, so larger ones (50 million) are left out.
// Test: Paquete.UnaImagenEnormeSeDejaFuera (conv_enorme.pdf).
inline constexpr std::int64_t kPixelesDeImagenWord = 50'000'000;

// The pictures of a Word file: a ZIP file without ZIP64 counts at most 65,535
// entries, five of which are the package's parts.
// Test: Paquete.MasDe65530ImagenesNoEscribeNada.
inline constexpr std::size_t kImagenesWord = 65'530;

// The bytes of a Word file and of each of its entries: ZIP without ZIP64
// records sizes and offsets in 32 bits. Not tested: it takes a 4 GB file.
inline constexpr std::uint64_t kBytesWord = std::uint64_t{1} << 32;

// ---------------------------------------------------------------------------
// Hostile input and heavy work.

// The characters of a bad value quoted in an error text (an argument the page
// sent, a command's name): 200 show what was wrong, while a value of megabytes
// would make a reply, a log line and a message of megabytes.
// Tests: LecturaDeLaPagina.CadaTipoSeLeeOFallaConSuTexto; puente-hostiles,
// test_un_valor_enorme_se_cita_cortado and
// test_una_ruta_de_modulo_enorme_se_cita_cortada.
inline constexpr std::size_t kCaracteresCitados = 200;

// The numbers the page sends for what is written into a document: a
// coordinate within ±1,000,000 points (a page is at most 14,400 points a side,
// and one far beyond any page places nothing anyone sees), a size (of text,
// line spacing, a stroke) within 10,000 points. Larger ones, and those that
// are not numbers, are refused with the argument error: written as they came,
// 1e30 became a 31-digit integer no reader takes, and an infinity became 0.
// Tests: LecturaDeLaPagina.CadaTipoSeLeeOFallaConSuTexto, Geometria.NumEscribeNumerosDeContenido.
inline constexpr double kCoordenadaMaxima = 1e6;
inline constexpr double kTamanoMaximo = 1e4;

// The elements of one edit batch (texts, blocks, covers and marks): 10,000,
// and the points of its marks (the quads of highlights and the points of
// strokes): 1,000,000. A person makes a few dozen edits at a time, and a
// drawing a few thousand points; each mark becomes an annotation of its own,
// and a batch of 100,000 held the engine for minutes. A batch beyond either
// is a malformed argument.
// Tests: Editar.UnLoteDemasiadoGrandeSeRechaza; puente-hostiles,
// test_lote_de_marcas_en_el_tope_y_pasado.
inline constexpr std::size_t kElementosDeEdicion = 10'000;
inline constexpr std::size_t kPuntosDeEdicion = 1'000'000;

// What one page draws, decoded: its content streams, the forms and tiling
// patterns it uses, the glyphs of its Type 3 fonts and the appearances of its
// annotations, each stream counted once: 64 MiB together. Real pages draw
// kilobytes, a detailed map or plan tens of megabytes; MuPDF reads content a
// byte at a time as it draws, and a stream of one megabyte that inflates to a
// gigabyte of spaces held the engine for most of a minute on each request.
// Such a page is answered as damaged (Corrupt) before any of it is drawn; the
// rest of the document is served as before.
// Test: puente-hostiles, test_cada_archivo_en_cada_peticion (bomba_de_contenido.pdf).
inline constexpr std::uint64_t kBytesDeContenido = std::uint64_t{64} << 20;

// The memory one unit of work may take while it runs (trabajo.hpp): 1 GiB.
// A unit is an engine job, or one page of an export; it counts every block
// MuPDF allocates for it (jbig2dec's among them), what libjpeg asks for, and
// what OpenJPEG will need, measured from its headers before it starts. Past
// it allocation fails, the work unwinds, gives its memory back and answers
// ImagenGrande, and the next job runs at once. Large enough for a page of A0
// scanned at 600 dpi drawn at the viewer's sizes: as a JBIG2 drawing
// (19,866 x 28,087 one-bit pixels) jbig2dec holds its page and its region,
// 140 MB; as a JPEG, libjpeg decodes it at an eighth of each side; as JPEG
// 2000, OpenJPEG decodes it at the reduction that fits (jpx_a_escala.cpp);
// the page image is at most `kPixelesDeRender` pixels (120 MB) besides. Small
// enough that a laptop of 4 GB keeps working with it on top of what the
// program holds anyway (MuPDF's caches of 256 MiB, the page images' 128 MiB,
// the open documents' bytes), and so does this machine, where six builds and
// their tests share 24 GB. Before: a JBIG2 page of unknown height made
// jbig2dec take 1.8 GB and 46 s from a file of 827 bytes, and a stray byte
// before a JPEG's frame header 1.2 GB and more than 90 s.
// Tests: Trabajo.CadaDecodificadorCuentaContraElPresupuesto; puente-hostiles,
// Presupuesto.test_cada_archivo_hostil_en_cada_lectura and
// test_las_paginas_grandes_y_sanas_se_dibujan.
inline constexpr std::uint64_t kMemoriaPorTrabajo = std::uint64_t{1} << 30;

// How long one request may take on the wall clock from its start, every
// page it loads included (trabajo.hpp): 45 s. The engine runs one job at a
// time, for every open document, so this is also the longest any other
// document waits for an answer. A sound page must draw within it on a slow
// laptop: the heaviest real page we know, a 27 MB vector plan drawn at 200 %,
// takes mutool 11-14 s of processor time on a current desktop (21 s on a
// loaded one, where ours took 22 s), and a laptop of a few years may take
// twice as long; half as much again is left for a machine busy with other
// work. Real pages take well under a second.
// The clock is the wall's, not the processor's: what the other documents wait
// is wall time, and a thread held off the processor by the rest of the
// machine still holds the engine. A request made of steps (a search, the
// places to sign) keeps the deadline of its first step; an export's pages are
// each a request of their own, since the export serves no other document and
// can be cancelled. Past it the request stops at the next check and answers
// TiempoAgotado ("takes too long to draw"), and nothing it drew is kept.
// The test bridge may keep it on the working thread's processor time instead
// (QEL_PLAZO_RELOJ), where sanitizers and a loaded machine would stretch the
// wall past what a sound page needs.
// Tests: puente-presupuesto, Plazos (run with a deadline of 3 s: each slow
// page, and another document behind it, answered within a few deadlines).
inline constexpr std::chrono::milliseconds kPlazoDePeticion{45'000};

// What one page draws counted each time it is drawn (presupuesto.hpp): every
// byte of content read, each time a form, a pattern cell, a soft mask, an
// annotation's appearance or a Type 3 glyph is drawn, nesting included, and
// `kCostoDeFlujo` for each of those runs: 128 MiB together. Counting each
// stream once (`kBytesDeContenido`) misses repetition: 30 forms each drawing
// the next twice are a billion draws from 7 KB, and held the engine for
// minutes in every request on the page. Twice the once-counted cap leaves
// room for a page at that cap drawn whole and for forms that real pages
// repeat (a map's symbols, a chart's markers: a form of a few hundred bytes
// drawn 100,000 times costs about 120 MiB); MuPDF reads content at a few
// hundred megabytes a second, so the cap holds a request to about a second.
// A page beyond it is answered as damaged (Corrupt); covers check it before
// they change anything.
// Test: puente-hostiles, test_cada_archivo_en_cada_peticion (formas_30x2.pdf,
// formas_10x10.pdf, forma_cien_mil.pdf).
inline constexpr std::uint64_t kTrabajoDeContenido = std::uint64_t{128} << 20;

// What one run of a content stream costs beyond its bytes, in the same unit:
// opening it, its graphics state and the clip to its box. An empty form
// drawn a billion times costs nothing in bytes and everything in runs; 1 KiB
// a run holds the runs of a page to about 130,000.
// Test: as `kTrabajoDeContenido` (formas_30x2.pdf, whose forms are empty).
inline constexpr std::uint64_t kCostoDeFlujo = 1024;

// How much more than the area an image covers on the output its two sides,
// as drawn, may span before it is decoded at the size of that area
// (src/imagen_a_escala.cpp): 4. An image drawn upright or rotated spans
// exactly its area, a mildly sheared one a little more, and those are left
// to MuPDF pixel for pixel; a matrix with two almost parallel sides spans
// billions of times its area, and MuPDF then decoded the image whole (a
// 770-byte file declaring 20,000 x 20,000 pixels: 1.5 GB and 15 s a draw).
// Test: puente-hostiles, Robustez.test_imagenes_con_matriz_degenerada.
inline constexpr float kEstiramientoDeImagen = 4.0f;

// The runs of content one page may make before a removing cover changes it:
// 1,000 (the page's own content, and each form, pattern cell and soft mask
// each time it is drawn). Removal copies every form each time it is drawn,
// for the text and again for the line art, and reads the page several times
// over: a page drawing one form a thousand times takes about a second, and
// one drawing it 100,000 times gave no answer in ten minutes. Checked before
// anything is removed (Corrupt, with the reason); a page beyond it can still
// be covered with paint alone.
// Test: puente-hostiles, test_cada_archivo_en_cada_peticion (forma_cien_mil.pdf
// and the nested forms under a cover).
inline constexpr std::uint64_t kFlujosBajoTapa = 1000;

// The pixels of the canvas the background colour behind text is sampled from
// (for `bloques_texto` and `color_fondo`): 16 million, which holds the part
// of any page up to A0 around its text at 72 pixels per inch. Only the
// neighbourhood of the rectangles asked about is drawn; a larger one (a
// poster, a page enlarged by /UserUnit, which asked for terabytes) is drawn
// at the largest scale that fits and sampled at that scale.
// Test: Lienzo.UnaPaginaEnormeSeDibujaAEscalaReducida.
inline constexpr double kPixelesDeLienzo = 16'000'000.0;

// The pixels of each drawing of a page that removing covers change, before
// and after, compared outside the covers before anything is written: 4
// million, a page up to A1 at 72 pixels per inch (a lost word or image shows
// at that scale); a larger one is drawn at the largest scale that fits.
// Test: PromesaDeTapas.
inline constexpr double kPixelesComprobados = 4'000'000.0;

// ---------------------------------------------------------------------------
// Reading a written file back before its command answers.

// Of each content stream of a changed page, and each appearance of its
// annotations, the first 16 MiB decoded are searched for what was added.
// What a command adds is a stream of its own of a few kilobytes; the page's
// older streams may be anything the input held (a deflate bomb among them),
// and reading them whole would cost what the check must not.
// Tests: puente-hostiles (a date signed on bomba_de_contenido.pdf, whose
// stream inflates to 256 MiB), EscriturasReparadas.CadaComandoEscribeUnArchivoQueSeAbre.
inline constexpr std::size_t kBytesDeFlujoVerificado = std::size_t{16} << 20;

}  // namespace qel_pdf_core::limites
