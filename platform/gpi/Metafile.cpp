// Metafiles: recording on a metafile DC, the byte image, loading, saving and playing.
#include "Metafile.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "GpiInternal.h"

namespace vorn::gpi {

// Recorded drawing calls become a byte image that can be stored, copied and replayed on any
// presentation space. While a metafile DC is open, record() appends one record per call to its
// Recorder, and closeMetafileDc puts a header in front of the records and files the result in the
// handle table as a Metafile. The Gpi entry points take the family lock, look the handle up and
// work on those bytes. Loading checks the framing at once, but bits set by the caller are checked
// only when played. Playback saves the PS, passes each record through In and Player to the impl
// functions, then restores the PS and deletes the fonts it created.
struct Recorder {
  std::vector<uint8_t> records;
  uint32_t count = 0;
};

// Holds a complete image, header included, so saving and querying bits copy it straight out. The
// bytes need not form a valid metafile, because GpiSetMetaFileBits stores what it is given.
struct Metafile {
  LHANDLE handle = 0;
  std::vector<uint8_t> bytes;
};

namespace {
// Built on first use and shared by the whole process; callers hold the family lock, since the
// table has no locking of its own.
HandleTable<Metafile, Kind::Metafile>& mfTable() {
  static HandleTable<Metafile, Kind::Metafile> t;
  return t;
}
Metafile* getMf(HMF h) {
  Metafile* m = mfTable().get(h);
  if (!m) setError(PMERR_INV_HMF);
  return m;
}

// Overwrites bytes that already exist, low byte first, so the caller must have sized the vector to
// at least at + 2. For example 0x0102 is stored as 02 01, whatever the byte order of the machine.
void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = v & 0xFF;
  b[at + 1] = v >> 8;
}
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  put16(b, at, v & 0xFFFF);
  put16(b, at + 2, v >> 16);
}
// Assembles the value byte by byte because records follow payloads of any length and p may be
// unaligned. The casts come before the shifts so that a top byte of 0x80 or more does not shift
// into the sign bit of an int.
uint32_t get32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Builds header and records as one block. The header holds the magic at 0, version at 4, header
// length at 6, record count at 8 and the byte length of all records at 12; metafileFramingValid
// reads the same offsets, so both must change together.
std::vector<uint8_t> image(const Recorder& r) {
  std::vector<uint8_t> b(kMetafileHeaderLength, 0);
  std::memcpy(b.data(), kMetafileMagic, 4);
  put16(b, 4, kMetafileVersion);
  put16(b, 6, kMetafileHeaderLength);
  put32(b, 8, r.count);
  put32(b, 12, static_cast<uint32_t>(r.records.size()));
  b.insert(b.end(), r.records.begin(), r.records.end());
  return b;
}

// Bounded reader of one payload.
struct In {
  // Points into the caller's buffer without owning it, so the buffer must outlive the reader and
  // every pointer taken from bytes().
  const uint8_t* p;
  size_t n, at = 0;
  // Once false it stays false, and later reads return zero or null without moving. A decoder can
  // therefore read a whole group of fields and test once at the end.
  bool ok = true;
  In(const uint8_t* d, size_t len) : p(d), n(len) {}
  bool need(size_t k) {
    // Since at never passes n, the subtraction cannot wrap, whereas at + k could for a huge k.
    if (!ok || n - at < k) ok = false;
    return ok;
  }
  uint8_t u8() { return need(1) ? p[at++] : 0; }
  uint32_t u32() {
    if (!need(4)) return 0;
    uint32_t v = get32(p + at);
    at += 4;
    return v;
  }
  int32_t i32() { return static_cast<int32_t>(u32()); }
  POINTL pt() {
    POINTL q;
    q.x = i32();
    q.y = i32();
    return q;
  }
  RECTL rect() {
    RECTL r;
    r.xLeft = i32();
    r.yBottom = i32();
    r.xRight = i32();
    r.yTop = i32();
    return r;
  }
  const uint8_t* bytes(size_t k) {
    if (!need(k)) return nullptr;
    const uint8_t* q = p + at;
    at += k;
    return q;
  }
  // Gives 0 after a failed read, so a count checked against it cannot pass unless the count is 0.
  size_t left() const { return ok ? n - at : 0; }
  // Demands that the payload is used up exactly; surplus bytes count as damage just as missing
  // ones do.
  bool done() const { return ok && at == n; }
};

// Matrix product, a applies first (row vectors), rounded to FIXED.
MATRIXLF product(const MATRIXLF& a, const MATRIXLF& b) {
  double a11 = a.fxM11 / 65536.0, a12 = a.fxM12 / 65536.0, a21 = a.fxM21 / 65536.0, a22 = a.fxM22 / 65536.0;
  double b11 = b.fxM11 / 65536.0, b12 = b.fxM12 / 65536.0, b21 = b.fxM21 / 65536.0, b22 = b.fxM22 / 65536.0;
  // The limit of 2e9 lies inside the 32-bit range, so an extreme product saturates instead of
  // overflowing in the cast.
  auto F = [](double v) { return static_cast<FIXED>(std::lround(std::max(-2e9, std::min(2e9, v * 65536.0)))); };
  auto L = [](double v) { return static_cast<LONG>(std::lround(std::max(-2e9, std::min(2e9, v)))); };
  MATRIXLF r{};
  r.fxM11 = F(a11 * b11 + a12 * b21);
  r.fxM12 = F(a11 * b12 + a12 * b22);
  r.fxM21 = F(a21 * b11 + a22 * b21);
  r.fxM22 = F(a21 * b12 + a22 * b22);
  r.lM31 = L(a.lM31 * b11 + a.lM32 * b21 + b.lM31);
  r.lM32 = L(a.lM31 * b12 + a.lM32 * b22 + b.lM32);
  r.lM33 = 1;
  return r;
}

// Plays one record; false when its payload is damaged.
struct Player {
  Ps* ps;
  // Matrix of the PS when playback began. Recorded transforms are placed on top of it, so the
  // picture keeps the caller's scaling and position even when the metafile replaces its transform.
  MATRIXLF base;
  // The transform as the metafile itself sees it, starting at identity and kept apart from base.
  MATRIXLF own{65536, 0, 0, 0, 65536, 0, 0, 0, 1};
  // One copy of own for each save made by the metafile, as the PS stores only the combined matrix.
  std::vector<MATRIXLF> ownStack;
  // Save depth just after playback's own save. Levels up to this one belong to the caller or to
  // playback and are out of reach of recorded restores.
  LONG baseDepth;
  // Font id in the metafile to the id actually used on the PS; an id without an entry stands for
  // itself.
  std::map<LONG, LONG> lcids;
  // Ids on the PS of the fonts made during playback, which are removed when it ends.
  std::vector<LONG> created;

  LONG mapLcid(LONG id) {
    auto it = lcids.find(id);
    return it == lcids.end() ? id : it->second;
  }

  // Each case reads its fields in the order they were recorded and checks the payload before
  // touching the PS, so a damaged record has no partial effect.
  bool play(uint16_t op, In& in) {
    switch (op) {
      case OpSetColor: { LONG v = in.i32(); if (!in.done()) return false; impl::setColor(ps, v); return true; }
      case OpSetBackColor: { LONG v = in.i32(); if (!in.done()) return false; impl::setBackColor(ps, v); return true; }
      case OpSetMix: { LONG v = in.i32(); if (!in.done()) return false; impl::setMix(ps, v); return true; }
      case OpSetBackMix: { LONG v = in.i32(); if (!in.done()) return false; impl::setBackMix(ps, v); return true; }
      case OpSetPattern: { LONG v = in.i32(); if (!in.done()) return false; impl::setPattern(ps, v); return true; }
      case OpSetLineWidthGeom: { LONG v = in.i32(); if (!in.done()) return false; impl::setLineWidthGeom(ps, v); return true; }
      case OpSetLineJoin: { LONG v = in.i32(); if (!in.done()) return false; impl::setLineJoin(ps, v); return true; }
      case OpSetLineEnd: { LONG v = in.i32(); if (!in.done()) return false; impl::setLineEnd(ps, v); return true; }
      case OpSetLineType: { LONG v = in.i32(); if (!in.done()) return false; impl::setLineType(ps, v); return true; }
      case OpMove: { POINTL p = in.pt(); if (!in.done()) return false; impl::move(ps, p); return true; }
      case OpLine: { POINTL p = in.pt(); if (!in.done()) return false; impl::line(ps, p); return true; }
      case OpMarker: { POINTL p = in.pt(); if (!in.done()) return false; impl::marker(ps, p); return true; }
      case OpSetPel: { POINTL p = in.pt(); if (!in.done()) return false; impl::setPel(ps, p); return true; }
      case OpPolyLine: {
        LONG n = in.i32();
        // Limits the count by the bytes present before allocating, at 8 bytes a point: with 16
        // bytes left, n may be at most 2. A failed read gives n = 0 and is caught by done() below.
        if (n < 0 || static_cast<size_t>(n) > in.left() / 8) return false;
        std::vector<POINTL> pts(n);
        for (auto& p : pts) p = in.pt();
        if (!in.done()) return false;
        impl::polyLine(ps, n, pts.data());
        return true;
      }
      case OpPolygons: {
        ULONG opts = in.u32(), model = in.u32(), n = in.u32();
        // Every polygon needs at least its 4-byte point count, which bounds n before the two
        // vectors are allocated.
        if (!in.ok || n > in.left() / 4) return false;
        std::vector<std::vector<POINTL>> pts(n);
        std::vector<POLYGON> pg(n);
        for (ULONG i = 0; i < n; ++i) {
          ULONG k = in.u32();
          if (!in.ok || k > in.left() / 8) return false;
          pts[i].resize(k);
          for (auto& p : pts[i]) p = in.pt();
          // The outer vector has its final size and pts[i] has just been resized, so this pointer
          // stays valid until the polygons are drawn.
          pg[i] = {k, pts[i].data()};
        }
        if (!in.done()) return false;
        if (opts & ~(POLYGON_BOUNDARY | POLYGON_WINDING) || model & ~POLYGON_EXCL) return false;
        impl::polygons(ps, n, pg.data(), opts, model);
        return true;
      }
      case OpBox: {
        LONG c = in.i32();
        POINTL p = in.pt();
        LONG h = in.i32(), v = in.i32();
        if (!in.done() || c < DRO_FILL || c > DRO_OUTLINEFILL) return false;
        impl::box(ps, c, p, h, v);
        return true;
      }
      case OpSetArcParams: {
        ARCPARAMS a;
        a.lP = in.i32();
        a.lQ = in.i32();
        a.lR = in.i32();
        a.lS = in.i32();
        if (!in.done()) return false;
        impl::setArcParams(ps, a);
        return true;
      }
      case OpFullArc: {
        LONG c = in.i32(), m = in.i32();
        if (!in.done() || c < DRO_FILL || c > DRO_OUTLINEFILL || m < 0) return false;
        impl::fullArc(ps, c, m);
        return true;
      }
      case OpPartialArc: {
        POINTL c = in.pt();
        LONG m = in.i32(), s = in.i32(), w = in.i32();
        if (!in.done() || m < 0) return false;
        impl::partialArc(ps, c, m, s, w);
        return true;
      }
      case OpSetMarker: { LONG v = in.i32(); if (!in.done()) return false; impl::setMarker(ps, v); return true; }
      case OpSetMarkerBox: {
        SIZEF s;
        s.cx = in.i32();
        s.cy = in.i32();
        if (!in.done()) return false;
        impl::setMarkerBox(ps, s);
        return true;
      }
      case OpBeginPath: if (!in.done()) return false; impl::beginPath(ps, 1); return true;
      case OpEndPath: if (!in.done()) return false; impl::endPath(ps); return true;
      case OpCloseFigure: if (!in.done()) return false; impl::closeFigure(ps); return true;
      case OpStrokePath:
      case OpFillPath:
      case OpOutlinePath: {
        LONG id = in.i32(), o = in.i32();
        if (!in.done()) return false;
        if (op == OpStrokePath) impl::strokePath(ps, id, static_cast<ULONG>(o));
        else if (op == OpFillPath) impl::fillPath(ps, id, o);
        else impl::outlinePath(ps, id, o);
        return true;
      }
      case OpSetModelTransform: {
        LONG opts = in.i32();
        MATRIXLF m{};
        m.fxM11 = in.i32();
        m.fxM12 = in.i32();
        m.fxM21 = in.i32();
        m.fxM22 = in.i32();
        m.lM31 = in.i32();
        m.lM32 = in.i32();
        m.lM33 = 1;
        if (!in.done()) return false;
        // Options act on own alone. ADD applies the recorded matrix after the current one and
        // PREEMPT before it.
        if (opts == TRANSFORM_REPLACE) own = m;
        else if (opts == TRANSFORM_ADD) own = product(own, m);
        else if (opts == TRANSFORM_PREEMPT) own = product(m, own);
        else return false;
        // Sends the combined matrix as a replacement, or base would be applied again with each
        // record. With base scaling by 2 and own moving by 10, the PS gets a move of 20 plus the
        // translation of base.
        impl::setModelTransform(ps, product(own, base), TRANSFORM_REPLACE);
        return true;
      }
      case OpCreateLogColorTable: {
        ULONG opts = in.u32();
        LONG fmt = in.i32(), start = in.i32(), count = in.i32();
        // Reading count sets in.ok as well, so a short header is refused here, before the vector
        // is sized.
        if (!in.ok || count < 0 || static_cast<size_t>(count) > in.left() / 4) return false;
        std::vector<LONG> t(count);
        for (auto& v : t) v = in.i32();
        if (!in.done()) return false;
        impl::createLogColorTable(ps, opts, fmt, start, count, t.data());
        return true;
      }
      case OpCreateLogFont: {
        LONG id = in.i32();
        const uint8_t* name = in.bytes(8);
        const uint8_t* fa = in.bytes(sizeof(FATTRS));
        if (!in.done() || id < 1 || id > 254) return false;
        FATTRS attrs;
        // Copied because the payload may not be aligned for FATTRS. The structure is stored as raw
        // bytes, so a change in its size or layout makes existing records unreadable or misread.
        std::memcpy(&attrs, fa, sizeof attrs);
        LONG use = id;
        // An id the PS already uses is left to its owner, and the new font takes the highest free
        // id from 254 down. If 5 and 254 are taken, recorded id 5 becomes 253, and lcids leads
        // later records there.
        if (ps->fonts.count(use)) {
          use = 0;
          for (LONG k = 254; k >= 1 && !use; --k)
            if (!ps->fonts.count(k)) use = k;
          if (!use) return true;  // no free id: text falls back to the default font
        }
        if (impl::createLogFont(ps, reinterpret_cast<const char*>(name), use, attrs) != GPI_ERROR) {
          lcids[id] = use;
          created.push_back(use);
        }
        return true;
      }
      case OpSetCharSet: { LONG v = in.i32(); if (!in.done()) return false; impl::setCharSet(ps, v == 0 ? 0 : mapLcid(v)); return true; }
      case OpDeleteSetId: {
        LONG v = in.i32();
        if (!in.done()) return false;
        // Means all fonts of the metafile, so only those in created are deleted and the caller's
        // fonts survive.
        if (v == LCID_ALL) {
          for (LONG id : created) impl::deleteSetId(ps, id);
          created.clear();
          lcids.clear();
        } else {
          LONG m = mapLcid(v);
          impl::deleteSetId(ps, m);
          created.erase(std::remove(created.begin(), created.end(), m), created.end());
          lcids.erase(v);
        }
        return true;
      }
      case OpSetCharBox: {
        SIZEF s;
        s.cx = in.i32();
        s.cy = in.i32();
        if (!in.done()) return false;
        impl::setCharBox(ps, s);
        return true;
      }
      case OpCharStringPosAt: {
        POINTL start = in.pt();
        bool hasRect = in.u8() != 0;
        // The rectangle is present in the payload even when hasRect is 0, so it must be read to
        // reach the fields after it.
        RECTL r = in.rect();
        ULONG opts = in.u32();
        LONG n = in.i32();
        if (!in.ok || n < 0 || n > CHS_MAXCHARS) return false;
        const uint8_t* s = in.bytes(static_cast<size_t>(n));
        bool hasAdx = in.u8() != 0;
        std::vector<LONG> adx;
        if (hasAdx) {
          if (static_cast<size_t>(n) > in.left() / 4) return false;
          adx.resize(n);
          for (auto& v : adx) v = in.i32();
        }
        if (!in.done()) return false;
        // These options need data that would be passed as a null pointer, so a record that sets
        // one without its data is refused before the call.
        if ((opts & CHS_VECTOR) && !hasAdx) return false;
        if ((opts & (CHS_CLIP | CHS_OPAQUE)) && !hasRect) return false;
        impl::charStringPosAt(ps, start, hasRect ? &r : nullptr, opts, n,
                              reinterpret_cast<const char*>(s), hasAdx ? adx.data() : nullptr);
        return true;
      }
      case OpSavePS:
        if (!in.done()) return false;
        // Pushed only when the save succeeded, which keeps ownStack level with the saves above
        // baseDepth.
        if (impl::savePS(ps) != GPI_ERROR) ownStack.push_back(own);
        return true;
      case OpRestorePS: {
        LONG id = in.i32();
        if (!in.done()) return false;
        LONG depth = static_cast<LONG>(ps->saved.size());
        // A positive id counts from the metafile's first save, a negative one back from the
        // newest. With baseDepth 1 and depth 3, id 1 gives target 2 and id -1 gives target 3.
        LONG target = id > 0 ? id + baseDepth : depth + id + 1;
        // Refuses to go down to baseDepth, as that would discard the state playback needs for its
        // final restore.
        if (id == 0 || target <= baseDepth || target > depth) return false;
        impl::restorePS(ps, target);
        // Index of the copy taken by the save being restored: target 2 with baseDepth 1 gives 0.
        // That entry and the later ones are dropped, because restoring ends those saves.
        size_t keep = static_cast<size_t>(target - 1 - baseDepth);
        if (keep < ownStack.size()) {
          own = ownStack[keep];
          ownStack.resize(keep);
        }
        return true;
      }
      case OpIntersectClip:
      case OpExcludeClip: {
        RECTL r = in.rect();
        if (!in.done()) return false;
        if (op == OpIntersectClip) impl::intersectClip(ps, r);
        else impl::excludeClip(ps, r);
        return true;
      }
      case OpImage: {
        RECTL r = in.rect();
        LONG w = in.i32(), h = in.i32();
        // Multiplies in 64 bits so that large sides cannot wrap below the limit; the byte count is
        // worked out only after this test.
        if (!in.ok || w <= 0 || h <= 0 || static_cast<uint64_t>(w) * h > static_cast<uint64_t>(VORN_BITMAP_MAX_PELS))
          return false;
        size_t need = static_cast<size_t>(w) * h * 4;
        const uint8_t* px = in.bytes(need);
        if (!in.done()) return false;
        impl::drawImage(ps, r, w, h, px);
        return true;
      }
      default: return false;
    }
  }
};

}  // namespace

// Walks the record headers to prove that they fill the buffer exactly, without looking at opcodes
// or payload contents. The player indexes the bytes without further checks and relies on this
// having passed.
bool metafileFramingValid(const std::vector<uint8_t>& b) {
  if (b.size() < kMetafileHeaderLength || b.size() > kMetafileMaxBytes) return false;
  if (std::memcmp(b.data(), kMetafileMagic, 4) != 0) return false;
  if (get16(&b[4]) != kMetafileVersion) return false;
  uint32_t hlen = get16(&b[6]);
  // A longer header than the known one is accepted, and its extra bytes are skipped because
  // records start at hlen.
  if (hlen < kMetafileHeaderLength || hlen > b.size()) return false;
  uint32_t count = get32(&b[8]), len = get32(&b[12]);
  if (static_cast<uint64_t>(hlen) + len != b.size()) return false;
  size_t at = hlen;
  for (uint32_t i = 0; i < count; ++i) {
    // at never exceeds the size, so both subtractions in this loop stay non-negative and a huge
    // payload length cannot wrap past the end.
    if (b.size() - at < kMetafileRecordHeader) return false;
    uint32_t p = get32(&b[at + 4]);
    at += kMetafileRecordHeader;
    if (p > b.size() - at) return false;
    at += p;
  }
  return at == b.size();
}

Recorder* newRecorder() { return new Recorder(); }
void destroyRecorder(Recorder* r) { delete r; }

// Does nothing unless the PS is recording, so callers need not ask first. A record is the opcode,
// two zero bytes, the payload length and the payload: OpMove begins 0A 00 00 00 08 00 00 00,
// followed by x and y.
void record(Ps* ps, uint16_t op, const std::vector<uint8_t>& payload) {
  if (!recording(ps)) return;
  Recorder* r = ps->dc->rec;
  // Kept as an offset, since growing the vector may move its storage.
  size_t at = r->records.size();
  r->records.resize(at + kMetafileRecordHeader);
  put16(r->records, at, op);
  put16(r->records, at + 2, 0);
  put32(r->records, at + 4, static_cast<uint32_t>(payload.size()));
  r->records.insert(r->records.end(), payload.begin(), payload.end());
  ++r->count;
}

// Requires dc->rec to be set. The recorder is copied from, not freed, and a full handle table
// yields NULLHANDLE with the new image discarded.
HMF closeMetafileDc(Dc* dc) {
  auto m = std::make_unique<Metafile>();
  m->bytes = image(*dc->rec);
  HMF h = mfTable().add(std::move(m));
  if (!h) setError(PMERR_INSUFFICIENT_MEMORY);
  return h;
}

}  // namespace vorn::gpi

using namespace vorn::gpi;
// Holds the lock to the end of the function. The mutex is not recursive, so code under it must use
// the impl functions and never another entry point that locks.
#define LOCK std::lock_guard<std::mutex> lock_(familyLock())

HMF GpiLoadMetaFile(HAB, PCSZ name) {
  LOCK;
  return guarded(HMF(NULLHANDLE), [&]() -> HMF {
    if (!name) return setError(PMERR_INV_PARAMETER), NULLHANDLE;
    FILE* f = std::fopen(name, "rb");
    if (!f) return setError(PMERR_FILE_ERROR), NULLHANDLE;
    std::vector<uint8_t> b;
    uint8_t buf[65536];
    size_t n;
    bool tooBig = false;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
      // Tested before appending, so an oversized file never takes more memory than the limit
      // allows. It is reported below as an invalid metafile, not as a file error.
      if (b.size() + n > kMetafileMaxBytes) {
        tooBig = true;
        break;
      }
      b.insert(b.end(), buf, buf + n);
    }
    // Must be read before fclose, after which the stream may no longer be used.
    bool err = std::ferror(f) != 0;
    std::fclose(f);
    if (err) return setError(PMERR_FILE_ERROR), NULLHANDLE;
    if (tooBig || !metafileFramingValid(b)) return setError(PMERR_INV_METAFILE), NULLHANDLE;
    auto m = std::make_unique<Metafile>();
    m->bytes = std::move(b);
    HMF h = mfTable().add(std::move(m));
    if (!h) setError(PMERR_INSUFFICIENT_MEMORY);
    return h;
  });
}

BOOL GpiSaveMetaFile(HMF hmf, PCSZ name) {
  LOCK;
  Metafile* m = getMf(hmf);
  if (!m) return FALSE;
  if (!name) return setError(PMERR_INV_PARAMETER), FALSE;
  FILE* f = std::fopen(name, "wb");
  if (!f) return setError(PMERR_FILE_ERROR), FALSE;
  bool ok = std::fwrite(m->bytes.data(), 1, m->bytes.size(), f) == m->bytes.size();
  // Buffered data may be written only now, so the result of closing counts too. fclose stands
  // first so that the file is closed even after a failed write.
  ok = (std::fclose(f) == 0) && ok;
  if (!ok) return setError(PMERR_FILE_ERROR), FALSE;
  return TRUE;
}

BOOL GpiDeleteMetaFile(HMF hmf) {
  LOCK;
  if (!getMf(hmf)) return FALSE;
  // Dropping the returned pointer frees the image. A later object in the same slot gets another
  // generation, so the old handle is not mistaken for it.
  mfTable().remove(hmf);
  return TRUE;
}

LONG GpiQueryMetaFileLength(HMF hmf) {
  LOCK;
  Metafile* m = getMf(hmf);
  return m ? static_cast<LONG>(m->bytes.size()) : GPI_ALTERROR;
}

BOOL GpiQueryMetaFileBits(HMF hmf, LONG off, LONG len, PBYTE out) {
  LOCK;
  Metafile* m = getMf(hmf);
  if (!m) return FALSE;
  // The sum is taken in 64 bits, where two large LONG values cannot overflow. A length of 0 is
  // allowed with a null buffer, and off may then equal the size.
  if (off < 0 || len < 0 || (len > 0 && !out) ||
      static_cast<uint64_t>(off) + static_cast<uint64_t>(len) > m->bytes.size())
    return setError(PMERR_INV_LENGTH_OR_COUNT), FALSE;
  if (len > 0) std::memcpy(out, m->bytes.data() + off, static_cast<size_t>(len));
  return TRUE;
}

BOOL GpiSetMetaFileBits(HMF hmf, LONG off, LONG len, PBYTE in) {
  LOCK;
  return guarded(BOOL(FALSE), [&]() -> BOOL {
    Metafile* m = getMf(hmf);
    if (!m) return FALSE;
    if (off < 0 || len < 0 || (len > 0 && !in) ||
        static_cast<uint64_t>(off) + static_cast<uint64_t>(len) > kMetafileMaxBytes)
      return setError(PMERR_INV_LENGTH_OR_COUNT), FALSE;
    // Writing at offset 0 starts a new image; later chunks extend it.
    if (off == 0) m->bytes.clear();
    size_t end = static_cast<size_t>(off) + static_cast<size_t>(len);
    // Bytes skipped between the old end and off become zero. A chunk inside the present image
    // overwrites it and never shortens it.
    if (m->bytes.size() < end) m->bytes.resize(end, 0);
    if (len > 0) std::memcpy(m->bytes.data() + off, in, static_cast<size_t>(len));
    return TRUE;
  });
}

// The copy has its own bytes and handle, so changing or deleting either one leaves the other as it
// was.
HMF GpiCopyMetaFile(HMF hmf) {
  LOCK;
  return guarded(HMF(NULLHANDLE), [&]() -> HMF {
    Metafile* m = getMf(hmf);
    if (!m) return NULLHANDLE;
    auto c = std::make_unique<Metafile>();
    c->bytes = m->bytes;
    HMF h = mfTable().add(std::move(c));
    if (!h) setError(PMERR_INSUFFICIENT_MEMORY);
    return h;
  });
}

LONG GpiPlayMetaFile(HPS hps, HMF hmf, LONG n, PLONG opts, PLONG segs, LONG, PSZ) {
  LOCK;
  return guarded(LONG(GPI_ERROR), [&]() -> LONG {
    Ps* ps = getPs(hps);
    if (!ps) return GPI_ERROR;
    Metafile* m = getMf(hmf);
    if (!m) return GPI_ERROR;
    if (n < 0 || (n > 0 && !opts)) return setError(PMERR_INV_LENGTH_OR_COUNT), GPI_ERROR;
    if (segs) *segs = 0;
    // The option array may be shorter than the full list, so the index is checked against n first.
    // Suppressed playback succeeds without checking the image.
    if (n > PMF_SUPPRESS && opts[PMF_SUPPRESS] == SUP_SUPPRESS) return GPI_OK;
    if (!metafileFramingValid(m->bytes)) return setError(PMERR_INV_METAFILE), GPI_ERROR;
    // A recorded path would mix with the one the caller has open, so playback is refused before
    // any state changes.
    if (ps->inPath) return setError(PMERR_INV_IN_PATH), GPI_ERROR;
    // Copy: playing into a metafile PS may grow tables; the image itself stays as it was.
    std::vector<uint8_t> b = m->bytes;
    // Brackets the playback; the player's depth is read after this save, so that restoring to it
    // brings back the caller's state.
    if (impl::savePS(ps) == GPI_ERROR) return GPI_ERROR;
    Player pl{ps, ps->st.matrix, {65536, 0, 0, 0, 65536, 0, 0, 0, 1}, {},
              static_cast<LONG>(ps->saved.size()), {}, {}};
    ++ps->playDepth;
    uint32_t count = get32(&b[8]);
    size_t at = get16(&b[6]);
    bool ok = true;
    for (uint32_t i = 0; i < count && ok; ++i) {
      uint16_t op = get16(&b[at]);
      uint32_t len = get32(&b[at + 4]);
      at += kMetafileRecordHeader;
      // Limits the reader to this record, so a faulty decoder cannot run into the next one.
      In in(b.data() + at, len);
      ok = pl.play(op, in);
      at += len;
    }
    --ps->playDepth;
    // A metafile may end, or break off, inside a path; without this the caller would be left with
    // an open path it never began.
    if (ps->inPath) {
      ps->inPath = false;
      ps->path.clear();
    }
    ps->pathReady = false;
    // Returns to playback's own save whatever the metafile left unrestored, and runs after damaged
    // records too. What was drawn before the damage stays.
    impl::restorePS(ps, pl.baseDepth);
    // Done after the restore, so the caller's character set is selected again before these fonts
    // go.
    for (LONG id : pl.created)
      if (ps->fonts.count(id)) impl::deleteSetId(ps, id);
    if (!ok) return setError(PMERR_INV_METAFILE), GPI_ERROR;
    return GPI_OK;
  });
}
