// Logical fonts, metrics and text.  Faces are found through fontconfig (so the machine's
// configuration, or the one FONTCONFIG_FILE names, decides which installed family stands in
// for Helvetica, Times and Courier) and loaded with FreeType; metrics come from the face's
// own tables, and every glyph is placed by this code, so that what is measured is what is
// drawn.
#include <cairo-ft.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <cmath>
#include <cstring>
#include <unordered_map>

#include "GpiInternal.h"
#include "pm/cp850.h"

namespace vorn::gpi {

uint32_t cp850ToUnicode(uint8_t c) { return cp850::toUnicode(c); }

std::string cp850ToUtf8(const char* s, size_t n) {
  std::string out;
  out.reserve(n);
  cp850::appendUtf8(s, n, out);
  return out;
}

// Everything taken from one font file face, kept in font units so that one entry serves every
// size: callers divide by upem and multiply by the em size they need. The arrays are indexed by
// the code page 850 byte, not by Unicode.
struct FontFace {
  FT_Face ft = nullptr;
  cairo_font_face_t* cairo = nullptr;
  double upem = 1000;
  double ascender = 0, descender = 0, lineGap = 0;  // font units, descender positive
  double avgWidth = 0, maxAdvance = 0, xHeight = 0, lcAscent = 0, lcDescent = 0;
  double underlinePos = 0, underlineSize = 0;
  USHORT weightClass = 5;
  bool fixed = false, bold = false, italic = false;
  // Glyph indexes in the face. Index 0 is the face's missing-character glyph, so a byte the face
  // does not cover still draws something and still has an advance.
  std::array<uint32_t, 256> glyph{};
  std::array<double, 256> advance{};  // font units
  std::array<double, 256> inkRight{};  // right edge of the ink from the origin, font units
};

namespace {

// Set up on first use by a static initializer, which the language runs once even when several
// threads arrive together. The library is never released, because the cached faces depend on it.
FT_Library ftLibrary() {
  static FT_Library lib = [] {
    FT_Library l = nullptr;
    FT_Init_FreeType(&l);
    return l;
  }();
  return lib;
}

// The configuration is released at exit: fontconfig keeps some of its objects through
// encoded offsets, which a leak checker cannot follow while the configuration lives.
struct FcHolder {
  FcConfig* cfg = FcInitLoadConfigAndFonts();
  ~FcHolder() {
    if (cfg) FcConfigDestroy(cfg);
  }
};
FcConfig* fcConfig() {
  static FcHolder holder;
  return holder.cfg;
}

// Owns every face loaded. Entries are never removed, and the unique_ptr keeps a FontFace at the
// same address while the map grows, so plain FontFace pointers may be held in LogFont and in the
// other caches.
std::map<std::string, std::unique_ptr<FontFace>>& faceCache() {
  static std::map<std::string, std::unique_ptr<FontFace>> c;
  return c;
}

// A file may be a collection of several faces, so the index is part of the key. All work on the
// font's tables happens once here, and later requests for the same file and index get the same
// pointer, which lets other code compare faces by address.
const FontFace* loadFace(const std::string& file, int index) {
  std::string key = file + "#" + std::to_string(index);
  auto& cache = faceCache();
  auto it = cache.find(key);
  if (it != cache.end()) return it->second.get();
  auto f = std::make_unique<FontFace>();
  if (FT_New_Face(ftLibrary(), file.c_str(), index, &f->ft) != 0) return nullptr;
  FT_Face ft = f->ft;
  // A face with no scalable outlines reports 0 units per em; 1000 keeps the divisions by upem
  // valid.
  f->upem = ft->units_per_EM ? ft->units_per_EM : 1000;
  f->ascender = ft->ascender;
  // FreeType gives the descender as a negative number below the baseline, and here it is stored
  // positive. The line gap is what the line height leaves over: height 1150, ascender 900 and
  // descender -200 give 1150 - 900 - 200 = 50. A negative result is held at 0.
  f->descender = -ft->descender;
  f->lineGap = std::max(0.0, static_cast<double>(ft->height - ft->ascender + ft->descender));
  f->maxAdvance = ft->max_advance_width;
  // The sign is turned so that a positive value means a distance below the baseline, as
  // charStringPosAt and fillMetrics expect.
  f->underlinePos = -ft->underline_position;
  f->underlineSize = ft->underline_thickness;
  f->fixed = FT_IS_FIXED_WIDTH(ft);
  f->bold = (ft->style_flags & FT_STYLE_FLAG_BOLD) != 0;
  f->italic = (ft->style_flags & FT_STYLE_FLAG_ITALIC) != 0;
  const TT_OS2* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(ft, FT_SFNT_OS2));
  // Version 0xFFFF is how FreeType marks a face without an OS/2 table. Such a face keeps the
  // default weight class and gets its average width from the letters measured below.
  if (os2 && os2->version != 0xFFFF) {
    f->avgWidth = os2->xAvgCharWidth;
    // The table counts weight in hundreds, so 400 becomes 4 and 700 becomes 7; the clamp holds odd
    // values in the range 1 to 9.
    f->weightClass = static_cast<USHORT>(std::max(1, std::min(9, os2->usWeightClass / 100)));
    // The x height field exists only from version 2 of the table. When it stays 0, the loop below
    // takes the top of the letter x.
    if (os2->version >= 2) f->xHeight = os2->sxHeight;
  }
  double sum = 0;
  int counted = 0;
  for (int c = 0; c < 256; ++c) {
    FT_UInt gi = FT_Get_Char_Index(ft, cp850ToUnicode(static_cast<uint8_t>(c)));
    // Control codes have graphic shapes in the code page, but as text they are set as blanks with
    // the width of a space.
    if (c < 32) gi = FT_Get_Char_Index(ft, ' ');
    f->glyph[c] = gi;
    // FT_LOAD_NO_SCALE gives the metrics in font units, so no size has to be set on the face
    // first. A glyph that fails to load keeps advance 0.
    if (FT_Load_Glyph(ft, gi, FT_LOAD_NO_SCALE) == 0) {
      f->advance[c] = ft->glyph->metrics.horiAdvance;
      // The left bearing plus the ink width. In a slanted face this can exceed the advance, which
      // GpiQueryTextBox uses for the right edge.
      f->inkRight[c] = ft->glyph->metrics.horiBearingX + ft->glyph->metrics.width;
      double top = ft->glyph->metrics.horiBearingY;
      double bottom = top - ft->glyph->metrics.height;
      if (c == 'x' && f->xHeight == 0) f->xHeight = top;
      if (c == 'd') f->lcAscent = top;
      if (c == 'p') f->lcDescent = -bottom;
      if (c >= 'a' && c <= 'z') sum += f->advance[c], ++counted;
    }
  }
  if (f->avgWidth == 0 && counted) f->avgWidth = sum / counted;
  // The cairo face refers to the FT_Face without owning it, so the FT_Face must outlive it; both
  // stay in the cache. No hinting matches the unhinted advances read above.
  f->cairo = cairo_ft_font_face_create_for_ft_face(ft, FT_LOAD_NO_HINTING);
  // Taken before the move, because f is empty once the map owns the face.
  const FontFace* raw = f.get();
  cache.emplace(key, std::move(f));
  return raw;
}

// Finds a face through fontconfig; exact: the family must be installed under that name.
const FontFace* findFaceUncached(const std::string& family850, bool bold, bool italic, bool exact);

// Faces found before, by what was asked (creating a logical font is frequent: printing makes
// one per font change).
const FontFace* findFace(const std::string& family850, bool bold, bool italic, bool exact) {
  static std::map<std::string, const FontFace*> found;
  // The separators keep the flags apart from the name and from each other: Times, bold and italic,
  // not exact gives "Times|bi|", and Times, italic, exact gives "Times|i|x".
  std::string key = family850 + (bold ? "|b" : "|") + (italic ? "i" : "") + (exact ? "|x" : "|");
  auto it = found.find(key);
  if (it != found.end()) return it->second;
  const FontFace* f = findFaceUncached(family850, bold, italic, exact);
  // Failed lookups are stored too, so a family that is not installed is not searched for again.
  // The limit bounds the memory used by a program that asks for endless names; past it, new names
  // are looked up on every call.
  if (found.size() < 4096) found.emplace(key, f);
  return f;
}

const FontFace* findFaceUncached(const std::string& family850, bool bold, bool italic, bool exact) {
  FcConfig* cfg = fcConfig();
  if (!cfg) return nullptr;
  // Face names are code page 850 like every text of the system; fontconfig wants UTF-8.
  std::string family = cp850ToUtf8(family850.data(), family850.size());
  // FcFontMatch offers its nearest font even for an unknown family, so it cannot tell whether a
  // name is installed. FcFontList lists only fonts that really carry the family name, and is asked
  // first.
  if (exact) {
    FcPattern* p = FcPatternCreate();
    FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcObjectSet* os = FcObjectSetBuild(FC_FAMILY, nullptr);
    FcFontSet* set = FcFontList(cfg, p, os);
    bool found = set && set->nfont > 0;
    if (set) FcFontSetDestroy(set);
    FcObjectSetDestroy(os);
    FcPatternDestroy(p);
    if (!found) return nullptr;
  }
  FcPattern* p = FcPatternCreate();
  FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  // The style is a wish, not a condition: if the family has no such face, the closest one is
  // returned and used.
  FcPatternAddInteger(p, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcPatternAddInteger(p, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  FcPatternAddBool(p, FC_SCALABLE, FcTrue);
  // Both substitutions must run before the match. The first applies the configuration's rules,
  // including the aliases that map Helvetica to an installed family, and the second fills in the
  // properties still unset.
  FcConfigSubstitute(cfg, p, FcMatchPattern);
  FcDefaultSubstitute(p);
  FcResult r;
  FcPattern* m = FcFontMatch(cfg, p, &r);
  FcPatternDestroy(p);
  if (!m) return nullptr;
  FcChar8* file = nullptr;
  int index = 0;
  const FontFace* face = nullptr;
  // The file string belongs to the pattern m, so the face has to be loaded before m is destroyed.
  if (FcPatternGetString(m, FC_FILE, 0, &file) == FcResultMatch) {
    FcPatternGetInteger(m, FC_INDEX, 0, &index);
    face = loadFace(reinterpret_cast<const char*>(file), index);
  }
  FcPatternDestroy(m);
  return face;
}

struct Family {
  const char* name;      // as reported
  const char* fcFamily;  // asked of fontconfig
  bool bitmap;
};
// Courier is listed twice, once as outline and once as bitmap, and the flag decides between them
// in resolve. The order here is also the order in which GpiQueryFonts reports the fonts.
const Family kFamilies[] = {
    {"Helvetica", "Helvetica", false},     {"Times New Roman", "Times", false},
    {"Courier", "Courier", false},         {"Helv", "Helvetica", true},
    {"Tms Rmn", "Times", true},            {"Courier", "Courier", true},
    {"System Proportional", "Helvetica", true}};
// No target is itself an alias, so the single pass in resolve gives the same result whatever the
// order of the rows.
const char* const kAliases[][2] = {{"Times", "Times New Roman"},
                                   {"Times Roman", "Times New Roman"},
                                   {"Swiss", "Helvetica"},
                                   {"Roman", "Times New Roman"},
                                   {"System Monospaced", "Courier"},
                                   {"System VIO", "Courier"}};
// Bitmap faces are offered at these sizes only; they are rendered from the scalable face at a
// fixed device size.
const int kBitmapPoints[] = {8, 10, 12, 14, 18, 24};

bool ieq(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// Splits "Family Bold Italic" into the family and its style words.
std::string stripStyle(std::string s, bool* bold, bool* italic) {
  // The leading space is part of each word, so only whole words are removed. The flags are only
  // ever set, never cleared, which lets a caller pass in styles it already wants.
  static const struct {
    const char* word;
    bool isBold;
  } words[] = {{" Bold", true}, {" Italic", false}, {" Oblique", false}};
  // One word is taken off the end per round, so the order does not matter: "Helvetica Bold Italic"
  // loses Italic, then Bold, and leaves "Helvetica" with both flags set.
  bool again = true;
  while (again) {
    again = false;
    while (!s.empty() && s.back() == ' ') s.pop_back();
    for (const auto& w : words) {
      size_t n = std::strlen(w.word);
      // The strict comparison keeps a name that is nothing but a style word from being reduced to
      // an empty family.
      if (s.size() > n && strcasecmp(s.c_str() + (s.size() - n), w.word) == 0) {
        *(w.isBold ? bold : italic) = true;
        s.erase(s.size() - n);
        again = true;
        break;
      }
    }
  }
  return s;
}

std::string faceNameOf(const std::string& family, bool bold, bool italic) {
  std::string n = family;
  if (bold) n += " Bold";
  if (italic) n += " Italic";
  return n;
}

// The device default font: "System Proportional" at 10 points, a bitmap face (the character
// box does not change it).
LogFont defaultFont() {
  // The attributes are filled in as if the font had been created from an FATTRS, since drawing and
  // metrics read lf.attrs for every font.
  LogFont lf;
  lf.face = findFace("Helvetica", false, false, false);
  lf.outline = false;
  lf.bitmapPoints = 10;
  lf.faceName = "System Proportional";
  lf.attrs.usRecordLength = sizeof(FATTRS);
  std::strcpy(lf.attrs.szFacename, "System Proportional");
  lf.attrs.usCodePage = 850;
  return lf;
}

// Returns the font selected in the presentation space, or the default font when none is selected
// or the id no longer exists. The pointer goes into ps->fonts or to the shared default, so it must
// not be kept past a change to the font table. The result is never null, but its face may be.
const LogFont* activeFont(Ps* ps) {
  if (ps->st.charSet != LCID_DEFAULT) {
    auto it = ps->fonts.find(ps->st.charSet);
    if (it != ps->fonts.end()) return &it->second;
  }
  static LogFont* def = nullptr;
  if (!def) def = new LogFont(defaultFont());  // lives for the process, like the face cache
  return def;
}

// Character box in world units (signed); the default is 12 points at the device.
void charBox(const Ps* ps, double* cx, double* cy) {
  if (!ps->st.charBoxSet) {
    // 12 points are first turned into device pels and then into world units: at 96 dpi with one
    // unit per pel, 12 * 96 / 72 = 16.
    double em = 12.0 * deviceDpi(ps) / 72.0 / unitsToPels(ps);
    *cx = *cy = em;
    return;
  }
  *cx = ps->st.charBox.cx / 65536.0;
  *cy = ps->st.charBox.cy / 65536.0;
}

// The em height of a bitmap face in device pels.
double bitmapEm(const Ps* ps, const LogFont* lf) { return lf->bitmapPoints * deviceDpi(ps) / 72.0; }

// Layout of a string: device offsets of each character origin from the start point.
struct Layout {
  // Entry i is the origin of character i and entry n is the point where following text would
  // begin, so even an empty string has one entry.
  std::vector<double> dx, dy;  // n + 1 entries, device pels
  std::vector<double> wx;      // world x offsets along the baseline (n + 1 entries)
};

// Solves dX = m[0]x + m[2]y and dY = m[1]x + m[3]y for x and y. For a singular matrix it returns
// false and leaves x and y untouched, so callers give them a usable value beforehand.
bool inverseLinear(const double m[4], double dX, double dY, double* x, double* y) {
  double det = m[0] * m[3] - m[2] * m[1];
  if (std::fabs(det) < 1e-12) return false;
  *x = (dX * m[3] - dY * m[2]) / det;
  *y = (dY * m[0] - dX * m[1]) / det;
  return true;
}

// World advances of the 256 characters of an outline face at one character box width,
// worked out as the layout would for each character and kept while face and width hold
// (texts come many at a time in the same font).
struct AdvanceTable {
  const FontFace* face = nullptr;
  double cx = 0;
  std::array<double, 256> adv{};
};
// Holds one face and width per thread, so alternating between two fonts refills it each time. With
// advance 500, upem 1000 and cx 16 the entry is 8. The reference stays valid, but its contents
// change at the next call with another face or width.
const std::array<double, 256>& outlineAdvances(const FontFace* face, double cx) {
  thread_local AdvanceTable t;
  if (t.face != face || t.cx != cx) {
    for (int c = 0; c < 256; ++c) t.adv[c] = face->advance[c] / face->upem * cx;
    t.face = face;
    t.cx = cx;
  }
  return t.adv;
}

// The layout is built in a buffer of the calling thread that keeps its capacity.  m: the
// linear part of world -> device; cx: the character box width.
const Layout& layout(const Ps* ps, const LogFont* lf, const char* s, LONG n, const LONG* adx,
                     const double m[4], double cx) {
  // The returned reference is to this buffer, so the next layout call on the same thread
  // overwrites the result; callers finish with one layout before asking for another.
  thread_local Layout L;
  // Every entry is written below; only the start needs a value of its own.
  L.dx.resize(n + 1);
  L.dy.resize(n + 1);
  L.wx.resize(n + 1);
  L.dx[0] = L.dy[0] = L.wx[0] = 0;
  double X = 0, Y = 0, W = 0;
  // The common case, taken out of the general loop so that the table of advances can be used. An
  // outline face advances along the world x axis, and the transform turns this into device steps:
  // with m = {0, 1, -1, 0} an advance of 8 moves 8 pels up.
  if (!adx && lf->outline && lf->face) {
    const std::array<double, 256>& adv = outlineAdvances(lf->face, cx);
    for (LONG i = 0; i < n; ++i) {
      double wadv = adv[static_cast<uint8_t>(s[i])];
      W += wadv;
      X += m[0] * wadv;
      Y += m[1] * wadv;
      L.dx[i + 1] = X;
      L.dy[i + 1] = Y;
      L.wx[i + 1] = W;
    }
    return L;
  }
  for (LONG i = 0; i < n; ++i) {
    uint8_t c = static_cast<uint8_t>(s[i]);
    double wadv;
    if (adx) {
      // The caller's widths are in world units and go through the transform even for a bitmap
      // face.
      wadv = adx[i];
    } else if (lf->outline) {
      wadv = 0;  // no face
    } else {
      // A bitmap face keeps its size and always runs along the device x axis, so Y does not change
      // and the transform does not affect the device advance.
      double devAdv = lf->face ? lf->face->advance[c] / lf->face->upem * bitmapEm(ps, lf) : 0;
      double wxv = 0, wyv = 0;
      // The world width is found backwards from the device advance: at a scale of 2, 8 pels are 4
      // world units. The sign follows the world x component, so a mirrored transform gives
      // negative widths. A singular transform leaves 0.
      inverseLinear(m, devAdv, 0, &wxv, &wyv);
      wadv = std::hypot(wxv, wyv) * (wxv < 0 ? -1 : 1);
      X += devAdv;
      W += wadv;
      L.dx[i + 1] = X;
      L.dy[i + 1] = Y;
      L.wx[i + 1] = W;
      continue;
    }
    W += wadv;
    X += m[0] * wadv;
    Y += m[1] * wadv;
    L.dx[i + 1] = X;
    L.dy[i + 1] = Y;
    L.wx[i + 1] = W;
  }
  return L;
}

// For callers that need no matrix of their own: it reads the transform and character box from the
// presentation space. Only the box width affects the layout.
const Layout& layout(const Ps* ps, const LogFont* lf, const char* s, LONG n, const LONG* adx) {
  double m[4];
  worldLinear(ps, m);
  double cx, cy;
  charBox(ps, &cx, &cy);
  return layout(ps, lf, s, n, adx, m, cx);
}

// The last scaled font used by one presentation space with the values it was made for. Creating
// one is costly, while most calls repeat the previous font.
struct ScaledCache {
  const FontFace* face = nullptr;
  double mat[4] = {0, 0, 0, 0};
  double pelScale = 0;
  cairo_scaled_font_t* sf = nullptr;
};
std::unordered_map<const Ps*, ScaledCache>& scaledCache() {
  static std::unordered_map<const Ps*, ScaledCache> c;
  return c;
}

// The cache owns the returned font; callers must not destroy it, and it may be released at the
// next call for the same presentation space with other values. The font matrix takes the em square
// to device pels, and the second matrix takes pels to the pixels of the cairo surface.
cairo_scaled_font_t* scaledFor(const Ps* ps, const FontFace* face, const double mat[4], double pelScale) {
  ScaledCache& c = scaledCache()[ps];
  if (c.sf && c.face == face && c.pelScale == pelScale && std::memcmp(c.mat, mat, sizeof c.mat) == 0)
    return c.sf;
  if (c.sf) cairo_scaled_font_destroy(c.sf);
  cairo_matrix_t fm, ctm;
  cairo_matrix_init(&fm, mat[0], mat[1], mat[2], mat[3], 0, 0);
  cairo_matrix_init_scale(&ctm, pelScale, pelScale);
  cairo_font_options_t* o = cairo_font_options_create();
  cairo_font_options_set_hint_style(o, CAIRO_HINT_STYLE_NONE);
  // With metric hinting off cairo does not round glyph metrics to whole pixels, in keeping with
  // the fractional positions worked out in layout.
  cairo_font_options_set_hint_metrics(o, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_antialias(o, CAIRO_ANTIALIAS_GRAY);
  c.sf = cairo_scaled_font_create(face->cairo, &fm, &ctm, o);
  cairo_font_options_destroy(o);
  c.face = face;
  std::memcpy(c.mat, mat, sizeof c.mat);
  c.pelScale = pelScale;
  return c.sf;
}

void fillMetrics(const Ps* ps, const LogFont* lf, FONTMETRICS* fm);

// Resolves FATTRS to a logical font; returns FONT_MATCH, FONT_DEFAULT or GPI_ERROR.
LONG resolve(const Ps* ps, const FATTRS& fa, LogFont* out) {
  // The length is limited because the field may fill all of its bytes without a terminating zero.
  std::string name(fa.szFacename, strnlen(fa.szFacename, FACESIZE));
  bool bold = (fa.fsSelection & FATTR_SEL_BOLD) != 0;
  bool italic = (fa.fsSelection & FATTR_SEL_ITALIC) != 0;
  // Style words in the name add to the selection flags: "Helvetica Bold" with the italic flag
  // gives bold italic.
  std::string fam = stripStyle(name, &bold, &italic);
  for (auto& a : kAliases)
    if (ieq(fam, a[0])) fam = a[1];
  bool wantOutline = (fa.fsFontUse & FATTR_FONTUSE_OUTLINE) != 0;
  out->attrs = fa;
  out->outline = true;
  const Family* chosen = nullptr;
  // The first pass wants name and kind to agree, which is what separates the two Courier entries.
  // The second takes the name alone, so "Helv" asked for as outline still gives the bitmap face,
  // and "Helvetica" without the outline flag gives the outline face.
  for (const Family& f : kFamilies)
    if (ieq(fam, f.name) && (f.bitmap == !wantOutline)) chosen = &f;
  if (!chosen)
    for (const Family& f : kFamilies)
      if (ieq(fam, f.name)) chosen = &f;
  if (chosen) {
    out->face = findFace(chosen->fcFamily, bold, italic, false);
    out->faceName = faceNameOf(chosen->name, bold, italic);
    out->outline = !chosen->bitmap;
    if (chosen->bitmap) {
      // The size whose metrics (as GpiQueryFonts reports them) have the baseline extent (or
      // average width) asked for; else 10 points.
      double bestPts = 10;
      bool exact = false;
      for (int pts : kBitmapPoints) {
        if (!out->face) break;
        // fillMetrics takes the size from the font it is given, so each candidate size is put into
        // out before it is measured. Should several sizes round to the same metrics, the largest
        // one wins.
        out->bitmapPoints = pts;
        FONTMETRICS fm;
        fillMetrics(ps, out, &fm);
        LONG ext = fm.lMaxBaselineExt, avg = fm.lAveCharWidth;
        if ((fa.lMaxBaselineExt > 0 && ext == fa.lMaxBaselineExt &&
             (fa.lAveCharWidth <= 0 || avg == fa.lAveCharWidth)) ||
            (fa.lMaxBaselineExt <= 0 && fa.lAveCharWidth > 0 && avg == fa.lAveCharWidth)) {
          bestPts = pts;
          exact = true;
        }
      }
      out->bitmapPoints = bestPts;
      // A size was asked for but none fits, so the family is used at 10 points and reported as
      // FONT_DEFAULT. When neither extent nor width was given, 10 points count as a match.
      if (!exact && (fa.lMaxBaselineExt > 0 || fa.lAveCharWidth > 0)) {
        out->matched = false;
        return out->face ? FONT_DEFAULT : GPI_ERROR;
      }
    }
    return out->face ? FONT_MATCH : GPI_ERROR;
  }
  if (!fam.empty()) {
    // A family outside the table is accepted only if installed under that name, and always as an
    // outline face.
    const FontFace* f = findFace(fam, bold, italic, true);
    if (f) {
      out->face = f;
      out->faceName = faceNameOf(fam, bold, italic);
      return FONT_MATCH;
    }
  }
  // Not installed: the default face stands in.
  out->face = findFace("Helvetica", bold, italic, false);
  out->faceName = faceNameOf("Helvetica", bold, italic);
  out->matched = false;
  setError(PMERR_FONT_NOT_LOADED);
  return out->face ? FONT_DEFAULT : GPI_ERROR;
}

// Works from the font and presentation space alone and changes neither, so resolve and
// GpiQueryFonts can measure fonts that are not selected. Everything the face supplies is scaled by
// sx or sy and rounded once.
void fillMetrics(const Ps* ps, const LogFont* lf, FONTMETRICS* fm) {
  std::memset(fm, 0, sizeof *fm);
  const FontFace* f = lf->face;
  double m[4];
  worldLinear(ps, m);
  double cx, cy;
  charBox(ps, &cx, &cy);
  // Scale from font units to the world units reported.
  double sy, sx;
  LONG dpi = deviceDpi(ps);
  double emDev;
  if (lf->outline) {
    // Outline sizes follow the character box, whose sign only mirrors the text, so reported sizes
    // use its absolute value.
    sy = std::fabs(cy) / (f ? f->upem : 1);
    sx = std::fabs(cx) / (f ? f->upem : 1);
    emDev = std::fabs(cy) * std::hypot(m[2], m[3]);
  } else {
    // Drawn at a fixed device size; reported in world units like every other size.
    emDev = bitmapEm(ps, lf);
    double scaleX = std::hypot(m[0], m[1]), scaleY = std::hypot(m[2], m[3]);
    // The device size is divided by the length of each transformed axis: a 20 pel em under a scale
    // of 2 is reported as 10 world units. A collapsed axis is treated as scale 1 to avoid a
    // division by zero.
    sx = emDev / (f ? f->upem : 1) / (scaleX > 1e-12 ? scaleX : 1);
    sy = emDev / (f ? f->upem : 1) / (scaleY > 1e-12 ? scaleY : 1);
  }
  auto R = [](double v) { return static_cast<LONG>(std::lround(v)); };
  std::string family = lf->faceName;
  bool b = false, i = false;
  family = stripStyle(family, &b, &i);
  // The whole structure was zeroed first, so copying at most FACESIZE - 1 characters leaves a
  // terminating zero.
  std::strncpy(fm->szFamilyname, family.c_str(), FACESIZE - 1);
  std::strncpy(fm->szFacename, lf->faceName.c_str(), FACESIZE - 1);
  fm->usCodePage = 850;
  // Without a face only the names and the code page are filled in, and every measure stays 0.
  if (!f) return;
  fm->lEmHeight = R(f->upem * sy);
  fm->lXHeight = R(f->xHeight * sy);
  fm->lMaxAscender = R(f->ascender * sy);
  fm->lMaxDescender = R(f->descender * sy);
  fm->lLowerCaseAscent = R(f->lcAscent * sy);
  fm->lLowerCaseDescent = R(f->lcDescent * sy);
  // Added from the rounded parts rather than rounded again, so the reported values agree: 13.4 and
  // 3.4 give 13 + 3 = 16, where rounding the sum would give 17. Internal leading is derived from
  // it in the same way.
  fm->lMaxBaselineExt = fm->lMaxAscender + fm->lMaxDescender;
  fm->lInternalLeading = fm->lMaxBaselineExt - fm->lEmHeight;
  fm->lExternalLeading = R(f->lineGap * sy);
  fm->lAveCharWidth = R(f->avgWidth * sx);
  fm->lMaxCharInc = R(f->maxAdvance * sx);
  fm->lEmInc = R(f->upem * sx);
  fm->usWeightClass = b ? 7 : f->weightClass;
  fm->usWidthClass = 5;
  fm->sXDeviceRes = fm->sYDeviceRes = static_cast<SHORT>(dpi);
  fm->sFirstChar = 32;
  fm->sLastChar = 223;
  fm->sDefaultChar = 0;
  fm->sBreakChar = 0;
  // In tenths of a point: a bitmap em of 13.33 pels at 96 dpi gives 100 for 10 points. The cap at
  // 32000 keeps the value within a SHORT.
  double pts10 = emDev * 72.0 / dpi * 10.0;
  fm->sNominalPointSize = static_cast<SHORT>(std::lround(std::min(32000.0, pts10)));
  fm->sMinimumPointSize = lf->outline ? 10 : fm->sNominalPointSize;
  fm->sMaximumPointSize = lf->outline ? 32000 : fm->sNominalPointSize;
  fm->fsType = f->fixed ? FM_TYPE_FIXED : 0;
  fm->fsDefn = lf->outline ? FM_DEFN_OUTLINE : 0;
  fm->fsSelection = static_cast<USHORT>((i ? FM_SEL_ITALIC : 0) | (b ? FM_SEL_BOLD : 0));
  fm->lSubscriptXSize = fm->lSuperscriptXSize = R(f->upem * sx * 0.6);
  fm->lSubscriptYSize = fm->lSuperscriptYSize = R(f->upem * sy * 0.6);
  fm->lSubscriptYOffset = R(f->upem * sy * 0.15);
  fm->lSuperscriptYOffset = R(f->upem * sy * 0.45);
  // Never below 1, so that a rule drawn from these metrics does not vanish at small sizes.
  fm->lUnderscoreSize = std::max(1L, static_cast<long>(R(f->underlineSize * sy)));
  fm->lUnderscorePosition = R(f->underlinePos * sy);
  fm->lStrikeoutSize = fm->lUnderscoreSize;
  fm->lStrikeoutPosition = R(f->xHeight * sy / 2);
  fm->lMatch = lf->attrs.lMatch;
}

}  // namespace

// The scaled font cache is keyed by the address of the presentation space. Its entry has to go
// when the space does, or a new one at the same address would inherit it.
void fontsOnPsDestroy(Ps* ps) {
  ps->fonts.clear();
  auto& c = scaledCache();
  auto it = c.find(ps);
  if (it != c.end()) {
    if (it->second.sf) cairo_scaled_font_destroy(it->second.sf);
    c.erase(it);
  }
}

// Falls back to the default font when the selected id is not in the font table. deleteSetId relies
// on this after removing fonts.
void selectFontsAfterReset(Ps* ps) {
  if (ps->st.charSet != LCID_DEFAULT && !ps->fonts.count(ps->st.charSet)) ps->st.charSet = LCID_DEFAULT;
}

namespace impl {

LONG createLogFont(Ps* ps, const char* name8, LONG lcid, const FATTRS& fa) {
  if (lcid < 1 || lcid > 254) return setError(PMERR_INV_SETID), GPI_ERROR;
  // An id must be freed with deleteSetId before it can be used again; an existing font is never
  // replaced.
  if (ps->fonts.count(lcid)) return setError(PMERR_SETID_IN_USE), GPI_ERROR;
  if (fa.usRecordLength != sizeof(FATTRS) || strnlen(fa.szFacename, FACESIZE) == FACESIZE ||
      (fa.usCodePage != 0 && fa.usCodePage != 850 && fa.usCodePage != 437))
    return setError(PMERR_INV_FONT_ATTRS), GPI_ERROR;
  if (recording(ps)) {
    Out o;
    o.i32(lcid);
    // The name field of the record is always 8 bytes, zeros when no name was given, so a name that
    // is passed must have 8 readable bytes.
    o.bytes(name8 ? name8 : "\0\0\0\0\0\0\0\0", 8);
    o.bytes(&fa, sizeof fa);
    record(ps, OpCreateLogFont, o.b);
  }
  LogFont lf;
  LONG r = resolve(ps, fa, &lf);
  if (r == GPI_ERROR) return setError(PMERR_FONT_NOT_LOADED), GPI_ERROR;
  ps->fonts[lcid] = lf;
  return r;
}

BOOL setCharSet(Ps* ps, LONG lcid) {
  if (lcid != LCID_DEFAULT && !ps->fonts.count(lcid)) return setError(PMERR_SETID_NOT_FOUND), FALSE;
  if (recording(ps)) {
    Out o;
    o.i32(lcid);
    record(ps, OpSetCharSet, o.b);
  }
  ps->st.charSet = lcid;
  return TRUE;
}

BOOL deleteSetId(Ps* ps, LONG lcid) {
  // LCID_ALL is accepted even when there are no fonts, while a single id has to exist.
  if (lcid != LCID_ALL && !ps->fonts.count(lcid)) return setError(PMERR_SETID_NOT_FOUND), FALSE;
  if (recording(ps)) {
    Out o;
    o.i32(lcid);
    record(ps, OpDeleteSetId, o.b);
  }
  if (lcid == LCID_ALL)
    ps->fonts.clear();
  else
    ps->fonts.erase(lcid);
  selectFontsAfterReset(ps);
  // Saved states may name a deleted font too. They are corrected now, so that restoring one later
  // does not select an id that is gone.
  for (PsState& s : ps->saved)
    if (s.charSet != LCID_DEFAULT && !ps->fonts.count(s.charSet)) s.charSet = LCID_DEFAULT;
  return TRUE;
}

BOOL setCharBox(Ps* ps, const SIZEF& s) {
  if (recording(ps)) {
    Out o;
    o.i32(s.cx);
    o.i32(s.cy);
    record(ps, OpSetCharBox, o.b);
  }
  ps->st.charBox = s;
  // From here on the box no longer follows the 12 point default, even if the values are the same.
  ps->st.charBoxSet = true;
  return TRUE;
}

LONG charStringPosAt(Ps* ps, const POINTL& start, const RECTL* rect, ULONG opts, LONG n,
                     const char* s, const LONG* adx) {
  if (recording(ps)) {
    Out o;
    o.pt(start);
    // A flag tells whether a rectangle was given, and its four values are written in either case,
    // so the fields after it keep their place. The widths at the end are present only when their
    // own flag is 1.
    o.u8(rect ? 1 : 0);
    RECTL r = rect ? *rect : RECTL{0, 0, 0, 0};
    o.i32(r.xLeft);
    o.i32(r.yBottom);
    o.i32(r.xRight);
    o.i32(r.yTop);
    o.u32(opts);
    o.i32(n);
    o.bytes(s, n);
    o.u8(adx ? 1 : 0);
    if (adx)
      for (LONG i = 0; i < n; ++i) o.i32(adx[i]);
    record(ps, OpCharStringPosAt, o.b);
  }
  const LogFont* lf = activeFont(ps);
  double m[4];
  worldLinear(ps, m);
  double cx, cy;
  charBox(ps, &cx, &cy);
  const Layout& L = layout(ps, lf, s, n, (opts & CHS_VECTOR) ? adx : nullptr, m, cx);
  double sx, sy;
  worldToDevice(ps, start.x, start.y, &sx, &sy);
  // The position moves before the test for a drawing surface, so it advances correctly even when
  // nothing can be drawn.
  if (!(opts & CHS_LEAVEPOS)) {
    double wx = L.wx[n], wy = 0;
    // A bitmap string runs along the device x axis, which under a rotation is not the world x
    // axis. Its end is therefore taken back from device coordinates and may change y as well.
    if (!lf->outline) inverseLinear(m, L.dx[n], L.dy[n], &wx, &wy);
    ps->st.pos = {static_cast<LONG>(std::lround(start.x + wx)), static_cast<LONG>(std::lround(start.y + wy))};
  }
  cairo_t* cr = prepare(ps);
  if (!cr || !lf->face) return GPI_OK;
  Device d = deviceOf(ps);
  // Clipping and the background fill change the cairo state, so it is saved here and restored
  // after drawing. Plain text skips that cost.
  bool saved = rect && (opts & (CHS_CLIP | CHS_OPAQUE));
  if (saved) cairo_save(cr);
  if (saved) {
    cairo_rectangle_int_t dr = worldRectToDevice(ps, *rect);
    double x, y;
    // Device y grows upwards and cairo's downwards, so the top edge, dr.y + dr.height, becomes the
    // y of the cairo rectangle.
    toCairo(d, dr.x, dr.y + dr.height, &x, &y);
    if (opts & CHS_CLIP) {
      cairo_rectangle(cr, x, y, dr.width, dr.height);
      cairo_clip(cr);
    }
    // Filled after the clip is set and before the glyphs, so that the text lies on top of its
    // background.
    if (opts & CHS_OPAQUE) {
      uint32_t bg = colorRgb(ps, ps->st.backColor, true);
      cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
      cairo_set_source_rgb(cr, ((bg >> 16) & 0xFF) / 255.0, ((bg >> 8) & 0xFF) / 255.0, (bg & 0xFF) / 255.0);
      cairo_rectangle(cr, x, y, dr.width, dr.height);
      cairo_fill(cr);
    }
  }
  double mat[4];
  if (lf->outline) {
    // Both font space and cairo have y pointing down while world and device point up, so only the
    // mixed terms change sign. An unrotated box of 16 gives {16, 0, 0, 16}; with m = {0, 1, -1, 0}
    // it gives {0, -16, 16, 0}, and the text runs up the page.
    mat[0] = m[0] * cx;
    mat[1] = -m[1] * cx;  // yx
    mat[2] = -m[2] * cy;  // xy
    mat[3] = m[3] * cy;
  } else {
    mat[0] = mat[3] = bitmapEm(ps, lf);
    mat[1] = mat[2] = 0;
  }
  // cairo_matrix_init(xx, yx, xy, yy).
  cairo_scaled_font_t* sf = scaledFor(ps, lf->face, mat, d.pelScale);
  // A degenerate matrix, such as a character box of zero height, gives a scaled font in an error
  // state. The text is then skipped, while the saved state is still restored below.
  if (cairo_scaled_font_status(sf) == CAIRO_STATUS_SUCCESS) {
    cairo_set_scaled_font(cr, sf);
    setSource(ps, cr, false);
    // Sized for the longest string allowed, so n must not exceed CHS_MAXCHARS; GpiCharStringPosAt
    // checks this before calling.
    cairo_glyph_t glyphs[CHS_MAXCHARS];
    int count = 0;
    for (LONG i = 0; i < n; ++i) {
      uint8_t c = static_cast<uint8_t>(s[i]);
      double gx, gy;
      // Each glyph is placed from its own offset instead of letting cairo advance, so drawing
      // agrees with what the query functions report.
      toCairo(d, sx + L.dx[i], sy + L.dy[i], &gx, &gy);
      glyphs[count++] = {lf->face->glyph[c], gx, gy};
    }
    cairo_show_glyphs(cr, glyphs, count);
    bool under = (opts & CHS_UNDERSCORE) || (lf->attrs.fsSelection & FATTR_SEL_UNDERSCORE);
    bool strike = (opts & CHS_STRIKEOUT) || (lf->attrs.fsSelection & FATTR_SEL_STRIKEOUT);
    if ((under || strike) && n > 0) {
      double em = lf->outline ? std::fabs(cy) * std::hypot(m[2], m[3]) : bitmapEm(ps, lf);
      double thick = std::max(1.0, lf->face->underlineSize / lf->face->upem * em);
      double x0, y0, x1, y1;
      toCairo(d, sx, sy, &x0, &y0);
      toCairo(d, sx + L.dx[n], sy + L.dy[n], &x1, &y1);
      cairo_set_line_width(cr, thick);
      // When the box height or the transform turns the glyphs upside down, their underside faces
      // up, and both rules have to move to the other side of the baseline.
      double flip = (lf->outline && cy * m[3] < 0) ? -1 : 1;
      if (under) {
        double off = lf->face->underlinePos / lf->face->upem * em * flip;
        cairo_move_to(cr, x0, y0 + off);
        cairo_line_to(cr, x1, y1 + off);
        cairo_stroke(cr);
      }
      if (strike) {
        // Half the x height above the baseline; the minus sign is needed because cairo's y points
        // down.
        double off = -lf->face->xHeight / lf->face->upem * em / 2 * flip;
        cairo_move_to(cr, x0, y0 + off);
        cairo_line_to(cr, x1, y1 + off);
        cairo_stroke(cr);
      }
    }
  }
  if (saved) cairo_restore(cr);
  markChanged(ps);
  return GPI_OK;
}

}  // namespace impl
}  // namespace vorn::gpi

using namespace vorn::gpi;
// Every function that uses this holds the lock until it returns. The mutex is not recursive, so a
// function holding it must not call another Gpi function that takes it; the impl functions expect
// it to be held already.
#define LOCK std::lock_guard<std::mutex> lock_(familyLock())

LONG GpiCreateLogFont(HPS hps, PSTR8 name, LONG lcid, PFATTRS fa) {
  LOCK;
  Ps* ps = getPs(hps);
  if (!ps) return GPI_ERROR;
  if (!fa) return setError(PMERR_INV_FONT_ATTRS), GPI_ERROR;
  return impl::createLogFont(ps, name ? name->str : nullptr, lcid, *fa);
}

BOOL GpiSetCharSet(HPS hps, LONG lcid) {
  LOCK;
  Ps* ps = getPs(hps);
  return ps ? impl::setCharSet(ps, lcid) : FALSE;
}

LONG GpiQueryCharSet(HPS hps) {
  LOCK;
  Ps* ps = getPs(hps);
  return ps ? ps->st.charSet : GPI_ALTERROR;
}

BOOL GpiDeleteSetId(HPS hps, LONG lcid) {
  LOCK;
  Ps* ps = getPs(hps);
  return ps ? impl::deleteSetId(ps, lcid) : FALSE;
}

BOOL GpiSetCharBox(HPS hps, PSIZEF s) {
  LOCK;
  Ps* ps = getPs(hps);
  if (!ps) return FALSE;
  if (!s) return setError(PMERR_INV_PARAMETER), FALSE;
  return impl::setCharBox(ps, *s);
}

BOOL GpiQueryCharBox(HPS hps, PSIZEF s) {
  LOCK;
  Ps* ps = getPs(hps);
  if (!ps) return FALSE;
  if (!s) return setError(PMERR_INV_PARAMETER), FALSE;
  double cx, cy;
  // Gives the box in effect, so a caller that never set one gets the 12 point default in world
  // units.
  charBox(ps, &cx, &cy);
  s->cx = static_cast<FIXED>(std::lround(cx * 65536.0));
  s->cy = static_cast<FIXED>(std::lround(cy * 65536.0));
  return TRUE;
}

BOOL GpiQueryFontMetrics(HPS hps, LONG len, PFONTMETRICS out) {
  LOCK;
  Ps* ps = getPs(hps);
  if (!ps) return FALSE;
  if (len < 0 || (len > 0 && !out)) return setError(PMERR_INV_LENGTH_OR_COUNT), FALSE;
  FONTMETRICS fm;
  fillMetrics(ps, activeFont(ps), &fm);
  // Only the first len bytes are copied, so a caller with a shorter structure gets its leading
  // fields and nothing past its buffer is written.
  std::memcpy(out, &fm, std::min<size_t>(static_cast<size_t>(len), sizeof fm));
  return TRUE;
}

// On return req holds the number of entries copied, and the result is the number left over.
// Without a face name there are 36 fonts, 3 outline families in 4 styles and 4 bitmap families in
// 6 sizes: asking for 10 returns 26, and asking for 0 returns the full count.
LONG GpiQueryFonts(HPS hps, ULONG opts, PCSZ face, PLONG req, LONG len, PFONTMETRICS out) {
  LOCK;
  Ps* ps = getPs(hps);
  if (!ps) return GPI_ALTERROR;
  if (!req || *req < 0 || len < 0 || (*req > 0 && len > 0 && !out))
    return setError(PMERR_INV_PARAMETER), GPI_ALTERROR;
  std::vector<FONTMETRICS> all;
  if (opts & QF_PUBLIC) {
    LONG match = 0;
    // A scratch PS state so metrics of outline faces are reported at a 12-point box.
    for (const Family& fam : kFamilies) {
      if (face && !ieq(face, fam.name)) {
        // A face name with style words lists that face only.
        bool b = false, i = false;
        std::string base = stripStyle(face, &b, &i);
        // "Courier Bold" passes for the outline Courier and is refused for the bitmap one, because
        // bitmap faces are listed without styles.
        if (!ieq(base, fam.name) || fam.bitmap) continue;
      }
      if (!fam.bitmap) {
        for (int style = 0; style < 4; ++style) {
          // Bit 0 is bold and bit 1 italic, so the order is plain, bold, italic, bold italic.
          bool b = style & 1, i = style & 2;
          std::string fn = faceNameOf(fam.name, b, i);
          if (face && !ieq(face, fam.name) && !ieq(face, fn.c_str())) continue;
          LogFont lf;
          lf.face = findFace(fam.fcFamily, b, i, false);
          lf.faceName = fn;
          lf.outline = true;
          // Numbered from 1 in the order of this result, so the same font can have another number
          // when the list is limited by a face name.
          lf.attrs.lMatch = ++match;
          FONTMETRICS fm;
          Ps tmp;
          tmp.dc = ps->dc;
          // With pels as units the em computed below in device pels can serve directly as the
          // character box, whatever units and box the caller's presentation space has.
          tmp.units = PU_PELS;
          double em = 12.0 * deviceDpi(ps) / 72.0;
          tmp.st.charBox = {static_cast<FIXED>(em * 65536), static_cast<FIXED>(em * 65536)};
          tmp.st.charBoxSet = true;
          fillMetrics(&tmp, &lf, &fm);
          // The device context belongs to ps and was only borrowed, so it is detached before the
          // scratch state is destroyed.
          tmp.dc = nullptr;
          all.push_back(fm);
        }
      } else {
        for (int pts : kBitmapPoints) {
          LogFont lf;
          lf.face = findFace(fam.fcFamily, false, false, false);
          lf.faceName = fam.name;
          lf.outline = false;
          lf.bitmapPoints = pts;
          lf.attrs.lMatch = ++match;
          FONTMETRICS fm;
          fillMetrics(ps, &lf, &fm);
          all.push_back(fm);
        }
      }
    }
  }
  LONG want = *req;
  LONG n = std::min<LONG>(want, static_cast<LONG>(all.size()));
  size_t each = std::min<size_t>(static_cast<size_t>(len), sizeof(FONTMETRICS));
  // Entries are len bytes apart, the caller's idea of the structure size, and at most one
  // FONTMETRICS is copied into each. A longer stride leaves the extra bytes as they were.
  for (LONG i = 0; i < n && each > 0; ++i)
    std::memcpy(reinterpret_cast<char*>(out) + static_cast<size_t>(i) * len, &all[i], each);
  *req = n;
  return static_cast<LONG>(all.size()) - n;
}

// The points are relative to the start of the string, in world units. A count below five gives
// just the leading points, in the order top left, bottom left, top right, bottom right,
// concatenation point.
BOOL GpiQueryTextBox(HPS hps, LONG n, PCH s, LONG count, PPOINTL pts) {
  LOCK;
  Ps* ps = getPs(hps);
  if (!ps) return FALSE;
  if (n < 0 || n > VORN_TEXTBOX_MAXCHARS || (n > 0 && !s) || count < 0 || count > TXTBOX_COUNT ||
      (count > 0 && !pts))
    return setError(PMERR_INV_LENGTH_OR_COUNT), FALSE;
  const LogFont* lf = activeFont(ps);
  const Layout& L = layout(ps, lf, s, n, nullptr);
  double cx, cy;
  charBox(ps, &cx, &cy);
  double m[4];
  worldLinear(ps, m);
  double top = 0, bottom = 0, width = L.wx[n];
  const FontFace* f = lf->face;
  // The right edge: the concatenation point, or the last glyph's ink when it reaches
  // further (an italic overhang).
  double right = width;
  if (f && n > 0 && lf->outline) {
    uint8_t last = static_cast<uint8_t>(s[n - 1]);
    // If the last character starts at 30, advances 10 and has ink out to 12, the box ends at 42
    // while the next string still starts at 40.
    right = std::max(width, L.wx[n - 1] + f->inkRight[last] / f->upem * cx);
  }
  if (f) {
    if (lf->outline) {
      top = f->ascender / f->upem * cy;
      bottom = -f->descender / f->upem * cy;
    } else {
      double x = 0, y = 0;
      // The height of a bitmap face is fixed in device pels, so it is taken back through the
      // transform. Only the y part is used, and a singular transform leaves it 0.
      inverseLinear(m, 0, f->ascender / f->upem * bitmapEm(ps, lf), &x, &y);
      top = y;
      inverseLinear(m, 0, -f->descender / f->upem * bitmapEm(ps, lf), &x, &y);
      bottom = y;
    }
  }
  auto R = [](double v) { return static_cast<LONG>(std::lround(v)); };
  POINTL box[5] = {{0, R(top)}, {0, R(bottom)}, {R(right), R(top)}, {R(right), R(bottom)}, {R(width), 0}};
  for (LONG i = 0; i < count; ++i) pts[i] = box[i];
  return TRUE;
}

LONG GpiCharStringPosAt(HPS hps, PPOINTL start, PRECTL rect, ULONG opts, LONG n, PCH s, PLONG adx) {
  LOCK;
  Ps* ps = getPs(hps);
  if (!ps) return GPI_ERROR;
  if (!start || n < 0 || n > CHS_MAXCHARS || (n > 0 && !s) || ((opts & CHS_VECTOR) && n > 0 && !adx) ||
      ((opts & (CHS_CLIP | CHS_OPAQUE)) && !rect))
    return setError(PMERR_INV_LENGTH_OR_COUNT), GPI_ERROR;
  // Widths count only together with CHS_VECTOR. Without that option they are dropped here, so they
  // are neither recorded nor used.
  return impl::charStringPosAt(ps, *start, rect, opts, n, s, (opts & CHS_VECTOR) ? adx : nullptr);
}

LONG GpiCharStringAt(HPS hps, PPOINTL start, LONG n, PCH s) {
  // No lock is taken here because the function called takes it.
  return GpiCharStringPosAt(hps, start, nullptr, 0, n, s, nullptr);
}

LONG GpiCharString(HPS hps, LONG n, PCH s) {
  POINTL p;
  // Since the options are 0, the call below leaves the current position at the end of the string,
  // and repeated calls set their texts one after another.
  if (!GpiQueryCurrentPosition(hps, &p)) return GPI_ERROR;
  return GpiCharStringPosAt(hps, &p, nullptr, 0, n, s, nullptr);
}

// Reports where each character would be placed, without drawing or moving the current position.
// out must have room for n + 1 points: the first is the start and the last is where following text
// would begin.
BOOL GpiQueryCharStringPosAt(HPS hps, PPOINTL start, ULONG opts, LONG n, PCH s, PLONG adx, PPOINTL out) {
  LOCK;
  Ps* ps = getPs(hps);
  if (!ps) return FALSE;
  if (!start || !out || n < 0 || n > CHS_MAXCHARS || (n > 0 && !s) || ((opts & CHS_VECTOR) && n > 0 && !adx))
    return setError(PMERR_INV_LENGTH_OR_COUNT), FALSE;
  const LogFont* lf = activeFont(ps);
  const Layout& L = layout(ps, lf, s, n, (opts & CHS_VECTOR) ? adx : nullptr);
  double m[4];
  worldLinear(ps, m);
  for (LONG i = 0; i <= n; ++i) {
    double wx = L.wx[i], wy = 0;
    // Given widths are already world offsets along the baseline, so widths 10 and 5 give x offsets
    // 0, 10 and 15. Without them a bitmap face's positions are taken back from device space, as
    // charStringPosAt does for the end point.
    if (!lf->outline && !(opts & CHS_VECTOR)) inverseLinear(m, L.dx[i], L.dy[i], &wx, &wy);
    out[i] = {static_cast<LONG>(std::lround(start->x + wx)), static_cast<LONG>(std::lround(start->y + wy))};
  }
  return TRUE;
}
