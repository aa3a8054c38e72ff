// Cards that a PC or a bad write damaged, in a deployed board (the real sensorctl-sim program):
// seeded damage (bit flips, zeroed sectors, bad sizes, loops, cross-links, wrong first clusters)
// to the MBR, boot sector, FSInfo, FATs and root directory of FAT12, FAT16 and FAT32 cards.
// Each damaged card then goes through three sample boots. The board never crashes or hangs and
// goes back to sleep each time. If a sample's record does not reach the card, the console says
// so. The run writes nothing it does not own: the MBR and the boot sectors stay as they were,
// the files that are not the board's read as before, and fsck.fat reports no new finding about
// them. CARD_DAMAGE_RUNS and CARD_DAMAGE_SEED give a longer campaign (bench/robustness.sh);
// CARD_DAMAGE_FIRST=N starts at its run N, to repeat one.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "cut_checks.h"
#include "deploy_support.h"
#include "default_settings.h"
#include "fsck.h"
#include "sd_card_model.h"
#include "shell.h"
#include "sim_runner.h"
#include "board/records/system.h"

using scenario::RunResult;
using scenario::SimBoard;

namespace {

using simtest::has;
using simtest::has_nocase;
using simtest::sh_text;

constexpr uint32_t kPart = 8192;   // the partition's first sector, as a new card has it
constexpr uint32_t kSector = 512;

uint64_t env_count(const char* name, uint64_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtoull(v, nullptr, 10) : fallback;
}

std::string mt(const SimBoard&) {
  return "MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=1 PATH=$PATH:/usr/sbin:/sbin ";
}
std::string target(const SimBoard& b) { return b.path("card.img") + "@@" + std::to_string(uint64_t(kPart) * kSector); }

// A file of the card through mtools; `ok` false when mtools cannot read it.
std::string card_file(const SimBoard& b, const std::string& name, bool* ok = nullptr) {
  int rc = -1;
  const std::string out = sh_text(mt(b) + "mtype -i " + target(b) + " ::" + name + " 2>/dev/null", &rc);
  if (ok) *ok = rc == 0;
  return rc == 0 ? out : std::string();
}

// The card image's sectors, read and written in place.
struct Card {
  int fd = -1;
  explicit Card(const std::string& path) : fd(open(path.c_str(), O_RDWR)) {}
  ~Card() {
    if (fd >= 0) close(fd);
  }
  Card(const Card&) = delete;
  Card& operator=(const Card&) = delete;
  std::vector<uint8_t> read(uint64_t sector, uint32_t count = 1) const {
    std::vector<uint8_t> s(size_t(count) * kSector);
    if (pread(fd, s.data(), s.size(), off_t(sector * kSector)) != ssize_t(s.size())) s.clear();
    return s;
  }
  void write(uint64_t sector, const std::vector<uint8_t>& s) const {
    EXPECT_EQ(pwrite(fd, s.data(), s.size(), off_t(sector * kSector)), ssize_t(s.size()));
  }
};

uint32_t ld(const uint8_t* p, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}
void st(uint8_t* p, int bytes, uint32_t v) {
  for (int i = 0; i < bytes; ++i) p[i] = uint8_t(v >> (8 * i));
}

// The layout of the undamaged volume, read from its boot sector with the field offsets of the
// FAT format, and its FATs as the tests reach them.
struct Volume {
  int type = 0;  // 12, 16, 32
  uint32_t spc = 0, reserved = 0, fats = 0, fat_sectors = 0, root_entries = 0, root_clus = 0;
  uint32_t fat0 = 0, root = 0, data = 0, clusters = 0, fsinfo = 0, backup = 0;

  bool load(const Card& c) {
    const std::vector<uint8_t> b = c.read(kPart);
    if (b.empty()) return false;
    spc = b[13];
    reserved = ld(&b[14], 2);
    fats = b[16];
    root_entries = ld(&b[17], 2);
    fat_sectors = ld(&b[22], 2) ? ld(&b[22], 2) : ld(&b[36], 4);
    const uint32_t total = ld(&b[19], 2) ? ld(&b[19], 2) : ld(&b[32], 4);
    fat0 = kPart + reserved;
    root = fat0 + fats * fat_sectors;
    data = root + (root_entries * 32 + kSector - 1) / kSector;
    clusters = (total - (data - kPart)) / spc;
    type = clusters < 4085 ? 12 : clusters < 65525 ? 16 : 32;
    if (type == 32) {
      root_clus = ld(&b[44], 4);
      fsinfo = kPart + ld(&b[48], 2);
      backup = kPart + ld(&b[50], 2);
      root = cluster_sector(root_clus);
    }
    return spc != 0;
  }
  uint64_t cluster_sector(uint32_t c) const { return data + uint64_t(c - 2) * spc; }
  // FAT entry `c` of copy `k`.
  uint32_t get(const Card& card, uint32_t c, uint32_t k = 0) const {
    const uint64_t at = type == 12 ? c + c / 2 : uint64_t(c) * (type / 8);
    const std::vector<uint8_t> s = card.read(fat0 + k * fat_sectors + at / kSector, 2);
    const uint8_t* p = &s[at % kSector];
    if (type == 12) return (c & 1 ? ld(p, 2) >> 4 : ld(p, 2)) & 0xFFF;
    return type == 16 ? ld(p, 2) : ld(p, 4) & 0x0FFFFFFF;
  }
  void set(const Card& card, uint32_t c, uint32_t v, uint32_t k) const {
    const uint64_t at = type == 12 ? c + c / 2 : uint64_t(c) * (type / 8);
    const uint64_t sect = fat0 + k * fat_sectors + at / kSector;
    std::vector<uint8_t> s = card.read(sect, 2);
    uint8_t* p = &s[at % kSector];
    if (type == 12) {
      uint32_t w = ld(p, 2);
      w = c & 1 ? (w & 0x000F) | (v & 0xFFF) << 4 : (w & 0xF000) | (v & 0xFFF);
      st(p, 2, w);
    } else if (type == 16) {
      st(p, 2, v);
    } else {
      st(p, 4, (ld(p, 4) & 0xF0000000) | (v & 0x0FFFFFFF));
    }
    card.write(sect, s);
  }
  void set_all(const Card& card, uint32_t c, uint32_t v) const {
    for (uint32_t k = 0; k < fats; ++k) set(card, c, v, k);
  }
  bool end(uint32_t v) const { return v >= (type == 12 ? 0xFF8u : type == 16 ? 0xFFF8u : 0x0FFFFFF8u); }
  std::vector<uint32_t> chain(const Card& card, uint32_t c) const {
    std::vector<uint32_t> out;
    while (c >= 2 && c < clusters + 2 && out.size() <= clusters) {
      out.push_back(c);
      const uint32_t n = get(card, c);
      if (end(n)) break;
      c = n;
    }
    return out;
  }
  // The root directory entry named `name83` ("NONAME  TXT"): its sector and byte offset.
  bool find(const Card& card, const char* name83, uint64_t* sect, uint32_t* at) const {
    const uint32_t n = type == 32 ? spc * kSector / 32 : root_entries;
    for (uint32_t i = 0; i < n; ++i) {
      const std::vector<uint8_t> s = card.read(root + i * 32 / kSector);
      if (std::string(reinterpret_cast<const char*>(&s[i * 32 % kSector]), 11) == name83) {
        *sect = root + i * 32 / kSector;
        *at = i * 32 % kSector;
        return true;
      }
    }
    return false;
  }
  uint32_t first_cluster(const std::vector<uint8_t>& s, uint32_t at) const {
    return ld(&s[at + 26], 2) | (type == 32 ? ld(&s[at + 20], 2) << 16 : 0);
  }
};

// The damage campaign's kinds of damage, one drawn per run.
enum class Damage {
  kMbrBits, kMbrZero, kBootBits, kBootField, kBootZero, kFsInfo, kFatZeroSector, kFatBits,
  kLoop, kCrossLink, kSize, kFirstCluster, kDirBits, kDirZero, kAttr, kCount
};
const char* const kDamageNames[] = {"MBR bits", "MBR zeroed", "boot sector bits", "boot sector field",
                                    "boot sector zeroed", "FSInfo", "FAT sector zeroed", "FAT bits",
                                    "loop", "cross-link", "size", "first cluster", "directory bits",
                                    "directory sector zeroed", "attributes"};
static_assert(sizeof kDamageNames / sizeof kDamageNames[0] == size_t(Damage::kCount));

// Boot sector fields a damaged card may carry odd values in: offset and width.
struct Field {
  uint32_t at;
  int bytes;
};
constexpr Field kBootFields[] = {{11, 2}, {13, 1}, {14, 2}, {16, 1}, {17, 2}, {19, 2},
                                 {22, 2}, {32, 4}, {36, 4}, {44, 4}, {48, 2}};

class Damager {
 public:
  Damager(const Card& c, const Volume& v, uint32_t seed) : card_(c), v_(v), rng_(seed) {}

  // One damage of `kind`; returns what it did, for messages.
  std::string apply(Damage kind) {
    std::string what = kDamageNames[int(kind)];
    switch (kind) {
      case Damage::kMbrBits: flip(0, 446, 64, &what); break;
      case Damage::kMbrZero: card_.write(0, std::vector<uint8_t>(kSector, 0)); break;
      case Damage::kBootBits: flip(kPart, 11, 79, &what); break;
      case Damage::kBootField: {
        const Field f = kBootFields[pick(sizeof kBootFields / sizeof kBootFields[0])];
        const uint32_t vals[] = {0, 0xFFFFFFFFu, 0x80000001u, uint32_t(rng_()), 1, 0x10000};
        const uint32_t val = vals[pick(6)];
        std::vector<uint8_t> s = card_.read(kPart);
        st(&s[f.at], f.bytes, val);
        card_.write(kPart, s);
        what += " at " + std::to_string(f.at) + " = " + std::to_string(val);
        break;
      }
      case Damage::kBootZero: card_.write(kPart, std::vector<uint8_t>(kSector, 0)); break;
      case Damage::kFsInfo:
        if (v_.fsinfo) {
          std::vector<uint8_t> s = card_.read(v_.fsinfo);
          st(&s[488], 4, pick(2) ? uint32_t(rng_()) : v_.clusters + 100);   // free count
          st(&s[492], 4, pick(2) ? uint32_t(rng_()) : 2);                     // next free
          card_.write(v_.fsinfo, s);
        } else {
          flip(kPart, 11, 79, &what);
        }
        break;
      case Damage::kFatZeroSector: {
        const uint32_t k = pick(v_.fats);
        const uint64_t sect = v_.fat0 + k * v_.fat_sectors + pick(used_fat_sectors());
        card_.write(sect, std::vector<uint8_t>(kSector, 0));
        what += " (copy " + std::to_string(k) + ", sector " + std::to_string(sect) + ")";
        break;
      }
      case Damage::kFatBits: {
        const uint32_t k = pick(v_.fats);
        flip(v_.fat0 + k * v_.fat_sectors + pick(used_fat_sectors()), 0, kSector, &what);
        break;
      }
      case Damage::kLoop: {
        const std::vector<uint32_t> c = some_chain();
        if (c.empty()) break;
        const size_t i = pick(uint32_t(c.size()));
        v_.set_all(card_, c[i], c[pick(uint32_t(i + 1))]);
        what += " " + std::to_string(c[i]);
        break;
      }
      case Damage::kCrossLink: {
        const std::vector<uint32_t> a = some_chain(), b = some_chain();
        if (a.empty() || b.empty() || a == b) break;
        const uint32_t from = a[pick(uint32_t(a.size()))], to = b[pick(uint32_t(b.size()))];
        v_.set_all(card_, from, to);
        what += " " + std::to_string(from) + " -> " + std::to_string(to);
        break;
      }
      case Damage::kSize: {
        uint64_t sect;
        uint32_t at;
        if (!entry(&sect, &at)) break;
        std::vector<uint8_t> s = card_.read(sect);
        const uint32_t size = ld(&s[at + 28], 4), cb = v_.spc * kSector;
        const uint32_t vals[] = {0xFFFFFFFFu, 0, size + cb * (1 + pick(4)), size > cb ? size - cb : 1,
                                 uint32_t(rng_())};
        st(&s[at + 28], 4, vals[pick(5)]);
        card_.write(sect, s);
        break;
      }
      case Damage::kFirstCluster: {
        uint64_t sect;
        uint32_t at;
        if (!entry(&sect, &at)) break;
        std::vector<uint8_t> s = card_.read(sect);
        const std::vector<uint32_t> other = some_chain();
        const uint32_t vals[] = {0, 1, v_.clusters + 2 + pick(1000), other.empty() ? 5 : other[0],
                                 uint32_t(rng_()) % (v_.clusters + 2)};
        const uint32_t c = vals[pick(5)];
        st(&s[at + 26], 2, c & 0xFFFF);
        if (v_.type == 32) st(&s[at + 20], 2, c >> 16);
        card_.write(sect, s);
        break;
      }
      case Damage::kDirBits: flip(v_.root, 0, kSector, &what); break;
      case Damage::kDirZero: card_.write(v_.root, std::vector<uint8_t>(kSector, 0)); break;
      case Damage::kAttr: {
        uint64_t sect;
        uint32_t at;
        if (!entry(&sect, &at)) break;
        std::vector<uint8_t> s = card_.read(sect);
        const uint8_t vals[] = {0x10, 0x08, 0x01, 0x0F, uint8_t(rng_())};
        s[at + 11] = vals[pick(5)];
        card_.write(sect, s);
        break;
      }
      case Damage::kCount: break;
    }
    return what;
  }
  uint32_t pick(uint32_t n) { return n ? uint32_t(rng_() % n) : 0; }

 private:
  void flip(uint64_t sect, uint32_t from, uint32_t len, std::string* what) {
    std::vector<uint8_t> s = card_.read(sect);
    const uint32_t n = 1 + pick(8);
    for (uint32_t i = 0; i < n; ++i) s[from + pick(len)] ^= uint8_t(1u << pick(8));
    card_.write(sect, s);
    *what += " (" + std::to_string(n) + " in sector " + std::to_string(sect) + ")";
  }
  // FAT sectors that hold entries of clusters in use (the files sit at the volume's start).
  uint32_t used_fat_sectors() const {
    const uint32_t entries_per = v_.type == 12 ? kSector * 2 / 3 : kSector / (v_.type / 8);
    uint32_t last = 2;
    for (uint32_t c = 2; c < v_.clusters + 2 && c < 4096; ++c)
      if (v_.get(card_, c)) last = c;
    return last / entries_per + 1;
  }
  bool entry(uint64_t* sect, uint32_t* at) {
    const char* names[] = {"NONAME  TXT", "OTHER   TXT", "ERROR   TXT"};
    return v_.find(card_, names[pick(3)], sect, at);
  }
  std::vector<uint32_t> some_chain() {
    uint64_t sect;
    uint32_t at;
    const char* names[] = {"NONAME  TXT", "OTHER   TXT"};
    if (!v_.find(card_, names[pick(2)], &sect, &at)) return {};
    return v_.chain(card_, v_.first_cluster(card_.read(sect), at));
  }
  const Card& card_;
  const Volume& v_;
  std::mt19937 rng_;
};

// What the board does not own on its card: a PC's file in the root and one in a folder.
const std::string kOther(3000, 'o');
const std::string kNote = "calibration notes\r\n";
constexpr size_t kBaseRecords = 6;

// A deployed board on a 64 MiB card whose partition holds a FAT of `type` with 512-byte
// clusters, a PC's files beside the data file, and a few records.
void deployed_board(SimBoard& b, int type) {
  b.write_file("eeprom.bin", simtest::default_settings_eeprom());
  std::string err;
  ASSERT_TRUE(sim::make_card_image(b.path("card.img"), 64ull << 20, err)) << err;
  if (type != 32) {
    // A smaller partition, formatted anew, so that 512-byte clusters suit the FAT type.
    const uint32_t sectors = type == 12 ? 4096 : 32768;
    Card c(b.path("card.img"));
    std::vector<uint8_t> mbr = c.read(0);
    st(&mbr[446 + 12], 4, sectors);
    c.write(0, mbr);
    const simtest::Cmd r = simtest::sh("PATH=$PATH:/usr/sbin:/sbin mkfs.fat -F " + std::to_string(type) +
                                       " -s 1 -i 5E45C0DE --offset " + std::to_string(kPart) + " " +
                                       b.path("card.img") + " " + std::to_string(sectors / 2) + " 2>&1");
    ASSERT_EQ(r.rc, 0) << r.out;
  }
  simtest::spit(b.scratch() + "/other.txt", kOther);
  simtest::spit(b.scratch() + "/note.txt", kNote);
  ASSERT_EQ(simtest::sh(mt(b) + "mcopy -i " + target(b) + " " + b.scratch() + "/other.txt ::OTHER.TXT").rc, 0);
  ASSERT_EQ(simtest::sh(mt(b) + "mmd -i " + target(b) + " ::DOCS").rc, 0);
  ASSERT_EQ(simtest::sh(mt(b) + "mcopy -i " + target(b) + " " + b.scratch() + "/note.txt ::DOCS/NOTE.TXT").rc, 0);
  RunResult r = b.run(deploy::deploy_script(60), {"--skip-sleep", "--boots", "1"});
  ASSERT_EQ(r.status, 0) << r.describe();
  r = b.run("", {"--skip-sleep", "--boots", std::to_string(kBaseRecords)});
  ASSERT_EQ(r.status, 0) << r.describe();
  ASSERT_EQ(cutcheck::records_of(card_file(b, "NONAME.TXT")).numbers.size(), kBaseRecords);
  const simtest::Cmd f = simtest::fsck_volume(b.path("card.img"), kPart, b.scratch());
  ASSERT_EQ(f.rc, 0) << f.out;
}

// fsck.fat's findings about the board's files filtered out: what it says of everything else.
std::set<std::string> findings_on_others(const std::string& out) {
  std::set<std::string> s;
  size_t pos = 0;
  while (pos < out.size()) {
    size_t end = out.find('\n', pos);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(pos, end - pos);
    pos = end + 1;
    if (line.compare(0, 7, "/OTHER.") == 0 || line.compare(0, 5, "/DOCS") == 0) s.insert(line);
  }
  return s;
}

// Records in a data file wherever they stand: a size that a PC set past the file's data sends
// the next append behind bytes that are no record, and the record is still there.
size_t records_in(const std::string& file) {
  size_t n = 0;
  for (size_t at = file.find('#'); at != std::string::npos; at = file.find('#', at + 1)) {
    size_t d = at + 1;
    while (d < file.size() && d - at <= 7 && file[d] >= '0' && file[d] <= '9') ++d;
    n += d - at == 8 && d < file.size() && file[d] == '\t';
  }
  return n;
}

struct Figures {
  size_t runs = 0, unmounted = 0, no_record = 0, recorded = 0, cross_linked = 0;
};

// The clusters of the chain that starts at the root entry `name83` (or at the root directory's
// entry `dir83`'s chain entry `name83`, for a file in a folder), as the card shows them.
std::set<uint32_t> chain_of(const Card& card, const Volume& v, const char* name83, const char* dir83 = nullptr) {
  uint64_t sect;
  uint32_t at;
  std::set<uint32_t> out;
  if (!v.find(card, dir83 ? dir83 : name83, &sect, &at)) return out;
  const uint32_t first = v.first_cluster(card.read(sect), at);
  if (dir83) {   // the file's entry in the folder's first cluster
    if (first < 2 || first >= v.clusters + 2) return out;
    const std::vector<uint8_t> d = card.read(v.cluster_sector(first), v.spc);
    for (uint32_t i = 0; i + 32 <= d.size(); i += 32)
      if (std::string(reinterpret_cast<const char*>(&d[i]), 11) == name83)
        for (uint32_t c : v.chain(card, v.first_cluster(d, i))) out.insert(c);
    for (uint32_t c : v.chain(card, first)) out.insert(c);   // the folder's own clusters
    return out;
  }
  for (uint32_t c : v.chain(card, first)) out.insert(c);
  return out;
}

// The clusters of the board's files (the data file, the error log) and of what it does not own
// (a PC's file, a folder and the file in it).
struct Owners {
  std::set<uint32_t> board, others;
  void add(const Card& card, const Volume& v) {
    for (const char* n : {"NONAME  TXT", "ERROR   TXT"})
      for (uint32_t c : chain_of(card, v, n)) board.insert(c);
    for (uint32_t c : chain_of(card, v, "OTHER   TXT")) others.insert(c);
    for (uint32_t c : chain_of(card, v, "NOTE    TXT", "DOCS       ")) others.insert(c);
  }
  bool shared() const {
    for (uint32_t c : others)
      if (board.count(c)) return true;
    return false;
  }
};

// The sectors a run must leave as they are: the MBR, the boot sector and the rest of the
// reserved area but FSInfo, and the clusters of what the board does not own that none of its
// files reaches too (a cross-link makes a cluster the board's as well).
std::vector<uint64_t> protected_sectors(const Volume& v, const Owners& o) {
  std::vector<uint64_t> s = {0};
  for (uint64_t x = kPart; x < v.fat0; ++x)
    if (x != v.fsinfo) s.push_back(x);
  for (uint32_t c : o.others)
    if (!o.board.count(c))
      for (uint32_t i = 0; i < v.spc; ++i) s.push_back(v.cluster_sector(c) + i);
  return s;
}

std::vector<uint8_t> read_all(const Card& card, const std::vector<uint64_t>& sectors) {
  std::vector<uint8_t> out;
  for (uint64_t x : sectors) {
    const std::vector<uint8_t> d = card.read(x);
    out.insert(out.end(), d.begin(), d.end());
  }
  return out;
}

// Damages the card and says how, for messages.
using DamageFn = std::function<std::string(const Card&, const Volume&)>;

// Three sample boots on a copy of `base` that `damage` damaged; failures name the damage.
// Returns what the boots printed.
std::string damaged_run(const SimBoard& base, const Volume& vol, const DamageFn& damage, Figures& fig,
                        const std::function<void(const Card&)>& check = {}) {
  SimBoard b;
  sh_text("mkdir -p " + b.dir() + " && cp -a --sparse=always " + base.dir() + "/. " + b.dir());
  std::string what;
  Owners owners;
  {
    const Card card(b.path("card.img"));
    owners.add(card, vol);   // as the board left the card
    what = damage(card, vol);
    owners.add(card, vol);   // and as the damage shows it
  }
  SCOPED_TRACE("FAT" + std::to_string(vol.type) + " " + what);
  const std::vector<uint64_t> fixed = protected_sectors(vol, owners);
  std::vector<uint8_t> fixed_before;
  {
    const Card card(b.path("card.img"));
    fixed_before = read_all(card, fixed);
  }
  const bool shared = owners.shared();
  fig.cross_linked += shared;
  bool other_ok = false, note_ok = false, data_ok = false;
  const std::string other = card_file(b, "OTHER.TXT", &other_ok);
  const std::string note = card_file(b, "DOCS/NOTE.TXT", &note_ok);
  const simtest::Cmd fsck_before = simtest::fsck_volume(b.path("card.img"), kPart, b.scratch());
  const size_t records_before = records_in(card_file(b, "NONAME.TXT", &data_ok));

  const RunResult r = b.run("", {"--skip-sleep", "--boots", "3"}, {}, 60.0);
  ++fig.runs;
  EXPECT_FALSE(r.timed_out) << r.describe();
  EXPECT_EQ(r.status, 0) << r.describe();
  const std::vector<std::string> boots = r.boots();
  if (r.timed_out || r.status != 0 || boots.empty()) {
    ADD_FAILURE() << "the board stopped: " << r.describe();
    return r.console;
  }
  EXPECT_TRUE(has(boots.back(), "\thibernate until ")) << r.describe();

  // Nothing written that the board does not own.
  {
    const Card card(b.path("card.img"));
    EXPECT_TRUE(read_all(card, fixed) == fixed_before) << "a sector the board does not own was written";
  }
  if (!shared) {
    if (other_ok) EXPECT_TRUE(card_file(b, "OTHER.TXT") == other) << "OTHER.TXT changed";
    if (note_ok) EXPECT_TRUE(card_file(b, "DOCS/NOTE.TXT") == note) << "DOCS/NOTE.TXT changed";
    const simtest::Cmd fsck_after = simtest::fsck_volume(b.path("card.img"), kPart, b.scratch());
    const std::set<std::string> was = findings_on_others(fsck_before.out);
    for (const std::string& f : findings_on_others(fsck_after.out))
      EXPECT_TRUE(was.count(f)) << "new finding: " << f << "\nbefore:\n" << fsck_before.out << "after:\n" << fsck_after.out;
  }

  // A record that did not reach the data file, where the tools still read the file as the
  // board left it, was reported.
  bool data_after = false;
  const size_t records_after = records_in(card_file(b, "NONAME.TXT", &data_after));
  const bool all_filed = data_after && records_after >= records_before + 3;
  if (data_ok && records_before == kBaseRecords && !all_filed)
    EXPECT_TRUE(has_nocase(r.console, "error"))
        << records_before << " records before, " << records_after << " after\n"
        << simtest::sh(mt(b) + "mdir -i " + target(b) + " :: 2>&1").out
        << simtest::fsck_volume(b.path("card.img"), kPart, b.scratch()).out << r.describe();
  fig.recorded += all_filed;
  fig.no_record += has_nocase(r.console, "error");
  fig.unmounted += has(r.console, "FR_NO_FILESYSTEM") || has(r.console, "FR_NOT_READY");
  if (check) {
    const Card card(b.path("card.img"));
    check(card);
  }
  return r.console;
}

// A deployed board on a card of each FAT type, with what its volume looks like.
template <class Each>
void for_each_type(Each each) {
  for (const int type : {12, 16, 32}) {
    SimBoard base;
    deployed_board(base, type);
    if (::testing::Test::HasFatalFailure()) return;
    Volume vol;
    {
      const Card card(base.path("card.img"));
      ASSERT_TRUE(vol.load(card));
    }
    ASSERT_EQ(vol.type, type);
    each(base, vol);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

std::vector<uint32_t> data_chain(const Card& card, const Volume& v) {
  uint64_t sect;
  uint32_t at;
  if (!v.find(card, "NONAME  TXT", &sect, &at)) return {};
  return v.chain(card, v.first_cluster(card.read(sect), at));
}

// Damage found on cards at sea, each with what the board must say of it.
struct KnownDamage {
  const char* what;
  const char* said;   // on the console ("" when the board logs on)
  std::string (*apply)(const Card&, const Volume&);
};
const KnownDamage kKnownDamage[] = {
    {"the data file's entry claims 0xFFFFFFFF bytes", "FR_INT_ERR",
     [](const Card& c, const Volume& v) {
       uint64_t sect;
       uint32_t at;
       if (!v.find(c, "NONAME  TXT", &sect, &at)) return std::string("no data file");
       std::vector<uint8_t> s = c.read(sect);
       st(&s[at + 28], 4, 0xFFFFFFFFu);
       c.write(sect, s);
       return std::string();
     }},
    {"the FAT's size (BPB_FATSz16 or BPB_FATSz32) is 0xFFFF or 0xFFFFFFFF", "FR_NO_FILESYSTEM",
     [](const Card& c, const Volume& v) {
       std::vector<uint8_t> s = c.read(kPart);
       if (v.type == 32)
         st(&s[36], 4, 0xFFFFFFFFu);
       else
         st(&s[22], 2, 0xFFFF);
       c.write(kPart, s);
       return std::string();
     }},
    {"the data file's last FAT entry points to itself", "",
     [](const Card& c, const Volume& v) {
       const std::vector<uint32_t> ch = data_chain(c, v);
       if (ch.empty()) return std::string("no chain");
       v.set_all(c, ch.back(), ch.back());
       return std::string();
     }},
    // The end of the file kept in battery-backed memory still takes the append to its place.
    {"the data file's second FAT entry points back to its first", "",
     [](const Card& c, const Volume& v) {
       const std::vector<uint32_t> ch = data_chain(c, v);
       if (ch.size() < 3) return std::string("a short chain");
       v.set_all(c, ch[1], ch[0]);
       return std::string();
     }},
    {"the first FAT's first sector zeroed, the second FAT intact", "FR_INT_ERR",
     [](const Card& c, const Volume& v) {
       c.write(v.fat0, std::vector<uint8_t>(kSector, 0));
       return std::string();
     }},
};

}  // namespace

TEST(CardDamage, KnownDamageIsReportedAndSpreadsNoFurther) {
  Figures fig;
  for_each_type([&](const SimBoard& base, const Volume& vol) {
    // The data file's bytes as the board left them, in the clusters that held them.
    std::vector<uint32_t> chain;
    std::string data;
    {
      const Card card(base.path("card.img"));
      chain = data_chain(card, vol);
      data = card_file(base, "NONAME.TXT");
    }
    const auto records_kept = [&](const Card& card) {
      std::string now;
      for (uint32_t c : chain) {
        const std::vector<uint8_t> d = card.read(vol.cluster_sector(c), vol.spc);
        now.append(d.begin(), d.end());
      }
      EXPECT_TRUE(now.compare(0, data.size(), data) == 0) << "the data file's records were written over";
    };
    for (const KnownDamage& k : kKnownDamage) {
      const std::string said = damaged_run(
          base, vol, [&k](const Card& c, const Volume& v) { return k.what + (" " + k.apply(c, v)); }, fig,
          records_kept);
      if (*k.said) EXPECT_TRUE(has(said, k.said)) << "FAT" << vol.type << ", " << k.what << ":\n" << said;
    }
  });
  // Where the board could log on, it did: the self-pointing last entry is cut off by the
  // append's new cluster, on each type (a file that loops the tools cannot read).
  EXPECT_EQ(fig.recorded, 3u);
}

TEST(CardDamage, DamagedCardsNeverStopTheBoardNorSpreadTheDamage) {
  const uint64_t runs = env_count("CARD_DAMAGE_RUNS", 8);
  const uint32_t seed = uint32_t(env_count("CARD_DAMAGE_SEED", 20240917));
  const uint64_t first = env_count("CARD_DAMAGE_FIRST", 0);   // to repeat one run of a campaign
  Figures fig;
  for_each_type([&](const SimBoard& base, const Volume& vol) {
    for (uint64_t i = first; i < runs; ++i) {
      const uint32_t run_seed = seed + uint32_t(i) * 7919u + uint32_t(vol.type);
      (void)damaged_run(
          base, vol,
          [run_seed, i](const Card& c, const Volume& v) {
            Damager d(c, v, run_seed);
            return "run " + std::to_string(i) + " (seed " + std::to_string(run_seed) + "): " +
                   d.apply(Damage(d.pick(uint32_t(Damage::kCount))));
          },
          fig);
    }
  });
  if (std::getenv("CARD_DAMAGE_REPORT"))
    std::printf("damaged cards %zu (%zu cross-linked with the board's files): all records readable on %zu, "
                "errors reported on %zu (%zu not mounted)\n",
                fig.runs, fig.cross_linked, fig.recorded, fig.no_record, fig.unmounted);
}
