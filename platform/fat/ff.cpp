// FAT12/16/32 file system over the disk layer (see ff.h for the memory, write-order and damage
// rules).
//
// Write order during an append: a cluster newly handed to a file stays "pending" (only in
// RAM) while its data is written; its FAT entries are written when the file needs the next
// cluster, is synced or closed, or when anything else touches the volume. Moving the single
// window to a FAT sector flushes the data sector first, and the directory entry is updated
// only after the FAT. On FAT32 the FSINFO free count is marked unknown before the first FAT
// change and rewritten with the true count when the volume is synced.
//
// FAT copies: a sector that takes clusters reaches the first FAT first, one that frees them
// the last FAT first, so wherever a cut falls, a cluster the first FAT calls free is free in
// every copy; a cluster is taken only when every copy agrees.

#include "ff.h"

#include <cstring>

#include "diskio.h"

namespace {

constexpr uint32_t kSectorSize = 512;
constexpr uint32_t kEntrySize = 32;
constexpr uint32_t kEntriesPerSector = kSectorSize / kEntrySize;
constexpr uint8_t kFat12 = 1, kFat16 = 2, kFat32 = 3;
constexpr uint32_t kEndOfChain = 0x0FFFFFFF;  // end of chain, as get_fat reports it
constexpr uint32_t kBroken = 1;               // get_fat: a bad, reserved or out-of-range entry
constexpr uint32_t kDiskError = 0xFFFFFFFF;   // get_fat, find_free: the disk failed
constexpr uint32_t kDisagree = 0xFFFFFFFE;    // find_free: the FAT copies differ on a free cluster
constexpr uint32_t kUnknown = 0xFFFFFFFF;
constexpr uint32_t kMinFat16Clusters = 4085, kMinFat32Clusters = 65525, kMaxClusters = 0x0FFFFFF5;
constexpr uint8_t kFaModified = 0x40;
constexpr uint8_t kDeletedMark = 0xE5;
constexpr uint32_t kMaxDirEntries = 0x10000;
constexpr uint32_t kNoLfn = 0xFFFFFFFF;
constexpr uint8_t kWinTakes = 1, kWinFrees = 2;  // FATFS::wkind
constexpr uint16_t kBootSignature = 0xAA55;
constexpr uint32_t kFsiLeadSignature = 0x41615252, kFsiStrucSignature = 0x61417272,
                   kFsiTrailSignature = 0xAA550000;
constexpr uint32_t kKeepMagic = 0x5441494C;  // kept tails

// Boot sector fields (BPB: BIOS parameter block).
constexpr unsigned BS_JmpBoot = 0, BPB_BytsPerSec = 11, BPB_SecPerClus = 13, BPB_RsvdSecCnt = 14,
                   BPB_NumFATs = 16, BPB_RootEntCnt = 17, BPB_TotSec16 = 19, BPB_FATSz16 = 22,
                   BPB_TotSec32 = 32, BS_VolID = 39, BPB_FATSz32 = 36, BPB_RootClus32 = 44,
                   BPB_FSInfo32 = 48, BS_VolID32 = 67, BS_55AA = 510;
// Partition table of a master boot record.
constexpr unsigned MBR_Table = 446, SZ_PTE = 16, PTE_System = 4, PTE_StLba = 8, PTE_SizLba = 12;
// FSInfo sector fields.
constexpr unsigned FSI_LeadSig = 0, FSI_StrucSig = 484, FSI_Free_Count = 488, FSI_Nxt_Free = 492,
                   FSI_TrailSig = 508;
// Directory entry fields.
constexpr unsigned DIR_Name = 0, DIR_Attr = 11, DIR_NTres = 12, DIR_CrtTime = 14,
                   DIR_LstAccDate = 18, DIR_FstClusHI = 20, DIR_WrtTime = 22, DIR_WrtDate = 24,
                   DIR_FstClusLO = 26, DIR_FileSize = 28;
// Long-name entry fields.
constexpr unsigned LDIR_Ord = 0, LDIR_Chksum = 13;
constexpr uint8_t kLastLongEntry = 0x40;

FATFS* g_vol;
uint16_t g_mount_id;

uint16_t ld16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t ld32(const uint8_t* p) {
  return p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
void st16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void st32(uint8_t* p, uint32_t v) {
  st16(p, static_cast<uint16_t>(v));
  st16(p + 2, static_cast<uint16_t>(v >> 16));
}

// Code page 437 letters with both cases in the page: lower, upper.
constexpr uint8_t kCp437Upper[][2] = {{0x81, 0x9A}, {0x82, 0x90}, {0x84, 0x8E}, {0x86, 0x8F},
                                      {0x87, 0x80}, {0x91, 0x92}, {0x94, 0x99}, {0xA4, 0xA5}};

// ---- walks along a chain --------------------------------------------------------------------

// A walk stops on a loop: a cluster met again (checked against a mark moved to the cluster
// reached at every power-of-two step, which a loop always comes back to) or more steps than the
// volume has clusters. False: the walk went round.
void loop_start(uint32_t& mark, uint32_t& steps, uint32_t c) {
  mark = c;
  steps = 0;
}
bool loop_step(const FATFS* fs, uint32_t& mark, uint32_t& steps, uint32_t next) {
  if (next == mark || ++steps > fs->n_fatent - 2) return false;
  if ((steps & (steps - 1)) == 0) mark = next;
  return true;
}

// ---- sector window ------------------------------------------------------------------------

FRESULT sync_window(FATFS* fs) {
  if (!fs->wflag) return FR_OK;
  const uint32_t s = fs->winsect;
  const uint8_t copies = s - fs->fatbase < fs->fsize ? fs->n_fats : 1;
  for (uint8_t i = 0; i < copies; i++) {
    const uint8_t k = fs->wkind == kWinFrees ? static_cast<uint8_t>(copies - 1 - i) : i;
    if (disk_write(fs->drv, fs->win, s + k * fs->fsize, 1) != RES_OK) return FR_DISK_ERR;
  }
  fs->wflag = 0;
  fs->wkind = 0;
  return FR_OK;
}

FRESULT move_window(FATFS* fs, uint32_t sect) {
  if (sect == fs->winsect) return FR_OK;
  FRESULT res = sync_window(fs);
  if (res != FR_OK) return res;
  if (disk_read(fs->drv, fs->win, sect, 1) != RES_OK) {
    fs->winsect = kUnknown;
    return FR_DISK_ERR;
  }
  fs->winsect = sect;
  return FR_OK;
}

// Take the window for a sector whose old contents do not matter; it starts zeroed.
FRESULT claim_window(FATFS* fs, uint32_t sect) {
  FRESULT res = sync_window(fs);
  if (res != FR_OK) return res;
  std::memset(fs->win, 0, kSectorSize);
  fs->winsect = sect;
  return FR_OK;
}

// The window on a FAT sector about to take (kWinTakes) or free (kWinFrees) clusters: changes of
// the other kind still in it go to the card first, each in its own order.
FRESULT fat_window(FATFS* fs, uint32_t sect, uint8_t kind) {
  FRESULT res = move_window(fs, sect);
  if (res == FR_OK && fs->wflag && fs->wkind != kind) res = sync_window(fs);
  if (res == FR_OK) fs->wkind = kind;
  return res;
}

FRESULT write_fsinfo(FATFS* fs, uint32_t nfree) {
  FRESULT res = claim_window(fs, fs->fsi_sect);
  if (res != FR_OK) return res;
  st32(fs->win + FSI_LeadSig, kFsiLeadSignature);
  st32(fs->win + FSI_StrucSig, kFsiStrucSignature);
  st32(fs->win + FSI_Free_Count, nfree);
  st32(fs->win + FSI_Nxt_Free, fs->last_clst < fs->n_fatent ? fs->last_clst : kUnknown);
  st32(fs->win + FSI_TrailSig, kFsiTrailSignature);
  fs->wflag = 1;
  return sync_window(fs);
}

// ---- FAT access ---------------------------------------------------------------------------

uint32_t clust2sect(const FATFS* fs, uint32_t c) { return fs->database + (c - 2) * fs->csize; }

// Entry c of the FAT copy that starts at sector `base`: 0 free, 2.. next, kEndOfChain end,
// kBroken bad or out of range, kDiskError disk failure.
uint32_t get_entry(FATFS* fs, uint32_t c, uint32_t base) {
  if (c < 2 || c >= fs->n_fatent) return kBroken;
  uint32_t v;
  switch (fs->fs_type) {
    case kFat12: {
      uint32_t bc = c + c / 2;
      if (move_window(fs, base + bc / kSectorSize) != FR_OK) return kDiskError;
      v = fs->win[bc % kSectorSize];
      bc++;
      if (move_window(fs, base + bc / kSectorSize) != FR_OK) return kDiskError;
      v |= static_cast<uint32_t>(fs->win[bc % kSectorSize]) << 8;
      v = (c & 1) ? v >> 4 : v & 0xFFF;
      if (v >= 0xFF8) v = kEndOfChain;
      break;
    }
    case kFat16:
      if (move_window(fs, base + c / (kSectorSize / 2)) != FR_OK) return kDiskError;
      v = ld16(fs->win + c % (kSectorSize / 2) * 2);
      if (v >= 0xFFF8) v = kEndOfChain;
      break;
    default:
      if (move_window(fs, base + c / (kSectorSize / 4)) != FR_OK) return kDiskError;
      v = ld32(fs->win + c % (kSectorSize / 4) * 4) & 0x0FFFFFFF;
      if (v >= 0x0FFFFFF8) v = kEndOfChain;
      break;
  }
  if (v != kEndOfChain && v != 0 && (v < 2 || v >= fs->n_fatent)) v = kBroken;
  return v;
}

// Next cluster in the chain (first FAT).
uint32_t get_fat(FATFS* fs, uint32_t c) { return get_entry(fs, c, fs->fatbase); }

// The link after a cluster of a chain: a cluster number, or kBroken for an end, a free or bad
// entry where a link was due; kDiskError.
uint32_t next_link(FATFS* fs, uint32_t c) {
  const uint32_t v = get_fat(fs, c);
  return v == kEndOfChain || v == 0 ? kBroken : v;
}

// Before the allocation changes (and before an entry lets go of its clusters, which fsck
// then counts as free), the FSINFO free count on the card is marked unknown.
FRESULT fsi_invalidate(FATFS* fs) {
  if (!fs->fsi_flag) return FR_OK;
  FRESULT res = write_fsinfo(fs, kUnknown);
  if (res == FR_OK) fs->fsi_flag = 0;
  return res;
}

FRESULT put_fat(FATFS* fs, uint32_t c, uint32_t v) {
  if (c < 2 || c >= fs->n_fatent) return FR_INT_ERR;
  FRESULT res = fsi_invalidate(fs);
  if (res != FR_OK) return res;
  const uint8_t kind = v ? kWinTakes : kWinFrees;
  switch (fs->fs_type) {
    case kFat12: {
      uint32_t bc = c + c / 2;
      if ((res = fat_window(fs, fs->fatbase + bc / kSectorSize, kind)) != FR_OK) return res;
      uint8_t* p = fs->win + bc % kSectorSize;
      *p = static_cast<uint8_t>((c & 1) ? ((*p & 0x0F) | (v << 4)) : v);
      fs->wflag = 1;
      bc++;
      if ((res = fat_window(fs, fs->fatbase + bc / kSectorSize, kind)) != FR_OK) return res;
      p = fs->win + bc % kSectorSize;
      *p = static_cast<uint8_t>((c & 1) ? (v >> 4) : ((*p & 0xF0) | ((v >> 8) & 0x0F)));
      break;
    }
    case kFat16:
      if ((res = fat_window(fs, fs->fatbase + c / (kSectorSize / 2), kind)) != FR_OK) return res;
      st16(fs->win + c % (kSectorSize / 2) * 2, static_cast<uint16_t>(v));
      break;
    default: {
      if ((res = fat_window(fs, fs->fatbase + c / (kSectorSize / 4), kind)) != FR_OK) return res;
      uint8_t* p = fs->win + c % (kSectorSize / 4) * 4;
      st32(p, (v & 0x0FFFFFFF) | (ld32(p) & 0xF0000000));
      break;
    }
  }
  fs->wflag = 1;
  return FR_OK;
}

// A cluster every FAT copy calls free (not yet marked); 0 when the volume is full,
// kDiskError, or kDisagree when a copy has in use a cluster the first calls free.
uint32_t find_free(FATFS* fs) {
  if (fs->free_clst == 0) return 0;
  uint32_t c = fs->last_clst;
  if (c < 2 || c >= fs->n_fatent) c = 1;
  for (uint32_t n = fs->n_fatent - 2; n; n--) {
    if (++c >= fs->n_fatent) c = 2;
    const uint32_t v = get_fat(fs, c);
    if (v == kDiskError) return kDiskError;
    if (v != 0) continue;
    for (uint8_t k = 1; k < fs->n_fats; k++) {
      const uint32_t w = get_entry(fs, c, fs->fatbase + k * fs->fsize);
      if (w == kDiskError) return kDiskError;
      if (w != 0) return kDisagree;
    }
    return c;
  }
  fs->free_clst = 0;
  return 0;
}

// The result of a failed allocation.
FRESULT alloc_error(uint32_t c) { return c == kDiskError ? FR_DISK_ERR : FR_INT_ERR; }
bool alloc_failed(uint32_t c) { return c == kDiskError || c == kDisagree; }

void note_used(FATFS* fs, uint32_t c) {
  fs->last_clst = c;
  if (fs->free_clst != kUnknown && fs->free_clst) fs->free_clst--;
}

// Write the FAT entries of the pending cluster, if any.
FRESULT commit(FATFS* fs) {
  uint32_t c = fs->pend_clst, prev = fs->pend_prev;
  if (!c) return FR_OK;
  fs->pend_clst = 0;
  FRESULT res = put_fat(fs, c, kEndOfChain);
  if (res == FR_OK && prev) res = put_fat(fs, prev, c);
  return res;
}

// A new cluster after c (c = 0: the first of a new chain), pending when `pend`, else marked at
// once. Whatever link c had is replaced, not followed: past the end of a file it can only lead
// to what an interrupted append left, or into another file. 0: volume full; kDiskError;
// kDisagree.
uint32_t extend(FATFS* fs, uint32_t c, bool pend) {
  if (commit(fs) != FR_OK) return kDiskError;
  uint32_t n = find_free(fs);
  if (n == 0 || alloc_failed(n)) return n;
  if (pend) {
    fs->pend_clst = n;
    fs->pend_prev = c;
  } else {
    if (put_fat(fs, n, kEndOfChain) != FR_OK || (c && put_fat(fs, c, n) != FR_OK)) return kDiskError;
  }
  note_used(fs, n);
  return n;
}

FRESULT remove_chain(FATFS* fs, uint32_t c) {
  for (uint32_t n = fs->n_fatent; n && c >= 2 && c < fs->n_fatent; n--) {
    uint32_t nxt = get_fat(fs, c);
    if (nxt == kDiskError) return FR_DISK_ERR;
    if (nxt == 0) break;
    FRESULT res = put_fat(fs, c, 0);
    if (res != FR_OK) return res;
    if (fs->free_clst != kUnknown) fs->free_clst++;
    c = nxt;
  }
  return FR_OK;
}

// ---- kept tails ---------------------------------------------------------------------------

struct Keep {
  uint32_t check;
  uint32_t vol_key;
  FTAIL tails[kFatTails];
};

uint32_t hash32(const void* p, uint32_t n, uint32_t h = 2166136261u) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  for (uint32_t i = 0; i < n; i++) h = (h ^ b[i]) * 16777619u;
  return h;
}

uint32_t keep_check(const Keep& k) { return hash32(&k.vol_key, sizeof k - sizeof k.check) ^ kKeepMagic; }

void store_tails(FATFS* fs) {
  Keep k{};
  k.vol_key = fs->vol_key;
  std::memcpy(k.tails, fs->tails, sizeof k.tails);
  k.check = keep_check(k);
  disk_keep_store(fs->drv, &k, sizeof k);
}

void load_tails(FATFS* fs) {
  Keep k{};
  std::memset(fs->tails, 0, sizeof fs->tails);
  if (disk_keep_load(fs->drv, &k, sizeof k) && k.check == keep_check(k) && k.vol_key == fs->vol_key)
    std::memcpy(fs->tails, k.tails, sizeof fs->tails);
}

// Chains change other than by appending: no kept tail can be trusted any more.
void forget_tails(FATFS* fs) {
  bool any = false;
  for (const FTAIL& t : fs->tails) any = any || t.dir_sect;
  if (!any) return;
  std::memset(fs->tails, 0, sizeof fs->tails);
  store_tails(fs);
}

// The kept tail of the entry at dir_sect/idx (in the window), if the entry is as it was left.
uint32_t kept_tail(FATFS* fs, uint32_t dir_sect, uint8_t idx, const uint8_t* e, uint32_t sclust) {
  for (const FTAIL& t : fs->tails) {
    if (t.dir_sect == dir_sect && t.dir_idx == idx && t.sclust == sclust && sclust &&
        t.fsize == ld32(e + DIR_FileSize) && t.wtime == ld32(e + DIR_WrtTime))
      return t.clust;
  }
  return 0;
}

// Remember where a file just written ends (most recent first).
void note_tail(FATFS* fs, const FIL* fp, uint32_t wtime) {
  FTAIL t{};
  if (fp->fsize && fp->fptr == fp->fsize && fp->clust >= 2) {
    t.dir_sect = fp->dir_sect;
    t.dir_idx = fp->dir_idx;
    t.sclust = fp->sclust;
    t.fsize = fp->fsize;
    t.wtime = wtime;
    t.clust = fp->clust;
  }
  unsigned keep = kFatTails - 1;  // the entries that move down one place
  for (unsigned i = 0; i < kFatTails; i++) {
    if (fs->tails[i].dir_sect == fp->dir_sect && fs->tails[i].dir_idx == fp->dir_idx) keep = i;
  }
  for (unsigned i = keep; i > 0; i--) fs->tails[i] = fs->tails[i - 1];
  fs->tails[0] = t;
  store_tails(fs);
}

FRESULT sync_fs(FATFS* fs) {
  FRESULT res = commit(fs);
  if (res == FR_OK) res = sync_window(fs);
  if (res == FR_OK && fs->fsi_sect && !fs->fsi_flag && fs->free_clst <= fs->n_fatent - 2) {
    res = write_fsinfo(fs, fs->free_clst);
    if (res == FR_OK) fs->fsi_flag = 1;
  }
  if (res == FR_OK && disk_ioctl(fs->drv, CTRL_SYNC, nullptr) != RES_OK) res = FR_DISK_ERR;
  return res;
}

// ---- volume -------------------------------------------------------------------------------

// 0: FAT boot sector, 1: not one, 2: disk error.
int check_bs(FATFS* fs, uint32_t sect) {
  fs->wflag = 0;
  fs->winsect = kUnknown;
  if (move_window(fs, sect) != FR_OK) return 2;
  const uint8_t* b = fs->win;
  const uint8_t spc = b[BPB_SecPerClus];
  const uint8_t jump = b[BS_JmpBoot];
  if (ld16(b + BS_55AA) != kBootSignature || (jump != 0xEB && jump != 0xE9 && jump != 0xE8)) return 1;
  if (ld16(b + BPB_BytsPerSec) != kSectorSize || spc == 0 || (spc & (spc - 1)) ||
      ld16(b + BPB_RsvdSecCnt) == 0 || b[BPB_NumFATs] < 1 || b[BPB_NumFATs] > 2)
    return 1;
  return 0;
}

// The volume's layout from its boot sector (in the window) at `bsect`, in a partition of
// `psize` sectors (0: no partition table) on a card of `card` sectors (0: not known). Every sum
// is taken in 64 bits: a volume that does not fit its partition, the card or the FAT it claims
// is not mounted.
FRESULT read_layout(FATFS* fs, uint32_t bsect, uint32_t psize, uint32_t card) {
  const uint8_t* b = fs->win;
  uint32_t fasize = ld16(b + BPB_FATSz16);
  if (!fasize) fasize = ld32(b + BPB_FATSz32);
  uint32_t tsect = ld16(b + BPB_TotSec16);
  if (!tsect) tsect = ld32(b + BPB_TotSec32);
  const uint32_t nrsv = ld16(b + BPB_RsvdSecCnt);
  fs->n_fats = b[BPB_NumFATs];
  fs->csize = b[BPB_SecPerClus];
  fs->n_rootdir = ld16(b + BPB_RootEntCnt);
  if (fs->n_rootdir % kEntriesPerSector) return FR_NO_FILESYSTEM;
  if (psize && tsect > psize) return FR_NO_FILESYSTEM;
  const uint64_t end = uint64_t(bsect) + tsect;
  if (end > 0xFFFFFFFFu || (card && end > card)) return FR_NO_FILESYSTEM;
  const uint64_t sysect = nrsv + uint64_t(fasize) * fs->n_fats + fs->n_rootdir / kEntriesPerSector;
  if (fasize == 0 || tsect <= sysect) return FR_NO_FILESYSTEM;
  const uint32_t nclst = static_cast<uint32_t>((tsect - sysect) / fs->csize);
  if (nclst == 0 || nclst > kMaxClusters) return FR_NO_FILESYSTEM;
  const uint8_t type = nclst < kMinFat16Clusters ? kFat12 : nclst < kMinFat32Clusters ? kFat16 : kFat32;
  fs->n_fatent = nclst + 2;
  fs->fsize = fasize;
  fs->volbase = bsect;
  fs->fatbase = bsect + nrsv;
  fs->database = static_cast<uint32_t>(bsect + sysect);
  uint64_t need;  // bytes of FAT the clusters take
  if (type == kFat32) {
    if (fs->n_rootdir) return FR_NO_FILESYSTEM;
    fs->dirbase = ld32(b + BPB_RootClus32);
    if (fs->dirbase < 2 || fs->dirbase >= fs->n_fatent) return FR_NO_FILESYSTEM;
    need = uint64_t(fs->n_fatent) * 4;
  } else {
    if (!fs->n_rootdir) return FR_NO_FILESYSTEM;
    fs->dirbase = fs->fatbase + fasize * fs->n_fats;
    need = type == kFat16 ? uint64_t(fs->n_fatent) * 2 : uint64_t(fs->n_fatent) * 3 / 2 + (fs->n_fatent & 1);
  }
  if (fasize < (need + kSectorSize - 1) / kSectorSize) return FR_NO_FILESYSTEM;
  const uint32_t serial = ld32(b + (type == kFat32 ? BS_VolID32 : BS_VolID));
  const uint32_t shape[] = {bsect, tsect, fasize, nrsv, fs->n_fats, fs->csize, fs->dirbase, serial};
  fs->vol_key = hash32(shape, sizeof shape);

  fs->last_clst = fs->free_clst = kUnknown;
  fs->fsi_flag = 0;
  fs->fsi_sect = 0;
  if (type == kFat32) {  // FSINFO is used only where the card has a valid one
    const uint32_t fsi = ld16(b + BPB_FSInfo32);
    if (fsi >= 1 && fsi < nrsv && move_window(fs, bsect + fsi) == FR_OK &&
        ld32(fs->win + FSI_LeadSig) == kFsiLeadSignature &&
        ld32(fs->win + FSI_StrucSig) == kFsiStrucSignature && ld16(fs->win + BS_55AA) == kBootSignature) {
      fs->fsi_sect = bsect + fsi;
      const uint32_t nf = ld32(fs->win + FSI_Free_Count), nx = ld32(fs->win + FSI_Nxt_Free);
      if (nf <= nclst) {
        fs->free_clst = nf;
        fs->fsi_flag = 1;
      }
      if (nx >= 2 && nx < fs->n_fatent) fs->last_clst = nx;
    }
  }
  fs->fs_type = type;
  return FR_OK;
}

FRESULT mount(FATFS* fs, bool wr) {
  fs->fs_type = 0;
  fs->pend_clst = 0;
  fs->wkind = 0;
  DSTATUS st = disk_initialize(fs->drv);
  if (st & STA_NOINIT) return FR_NOT_READY;
  if (wr && (st & STA_PROTECT)) return FR_WRITE_PROTECTED;
  uint32_t card = 0;
  if (disk_ioctl(fs->drv, GET_SECTOR_COUNT, &card) != RES_OK) card = 0;

  uint32_t bsect = 0, psize = 0;
  int r = check_bs(fs, 0);
  if (r == 1 && ld16(fs->win + BS_55AA) == kBootSignature) {  // a partition table: first FAT partition
    uint32_t start[4], size[4];
    for (int i = 0; i < 4; i++) {
      const uint8_t* pe = fs->win + MBR_Table + SZ_PTE * i;
      start[i] = pe[PTE_System] ? ld32(pe + PTE_StLba) : 0;
      size[i] = ld32(pe + PTE_SizLba);
    }
    for (int i = 0; i < 4 && r == 1; i++) {
      if (!start[i] || (card && start[i] >= card)) continue;  // a partition past the card's end
      if ((r = check_bs(fs, start[i])) == 0) {
        bsect = start[i];
        psize = size[i];
      }
      if (r == 2) break;
    }
  }
  if (r == 2) return FR_DISK_ERR;
  if (r != 0) return FR_NO_FILESYSTEM;
  FRESULT res = read_layout(fs, bsect, psize, card);
  if (res != FR_OK) return res;
  load_tails(fs);
  fs->id = ++g_mount_id;
  return FR_OK;
}

// Strips an optional "0:" and returns the mounted volume.
FRESULT find_volume(const char** path, FATFS** rfs, bool wr) {
  const char* p = *path;
  if (p[0] >= '0' && p[0] <= '9' && p[1] == ':') {
    if (p[0] != '0') return FR_INVALID_DRIVE;
    *path = p + 2;
  }
  FATFS* fs = g_vol;
  *rfs = fs;
  if (!fs) return FR_NOT_ENABLED;
  if (fs->fs_type) {
    DSTATUS st = disk_status(fs->drv);
    if (!(st & STA_NOINIT)) {
      if (wr && (st & STA_PROTECT)) return FR_WRITE_PROTECTED;
      return commit(fs);
    }
  }
  return mount(fs, wr);
}

template <class Obj>
FRESULT validate(Obj* obj) {
  FATFS* fs = obj->fs;
  if (!fs || fs != g_vol || !fs->fs_type || fs->id != obj->id ||
      (disk_status(fs->drv) & STA_NOINIT))
    return FR_INVALID_OBJECT;
  return FR_OK;
}

// ---- directories --------------------------------------------------------------------------

uint32_t ld_clust(const FATFS* fs, const uint8_t* e) {
  uint32_t c = ld16(e + DIR_FstClusLO);
  if (fs->fs_type == kFat32) c |= static_cast<uint32_t>(ld16(e + DIR_FstClusHI)) << 16;
  return c;
}

void st_clust(const FATFS* fs, uint8_t* e, uint32_t c) {
  st16(e + DIR_FstClusLO, static_cast<uint16_t>(c));
  if (fs->fs_type == kFat32) st16(e + DIR_FstClusHI, static_cast<uint16_t>(c >> 16));
}

uint32_t root_clust(const FATFS* fs) { return fs->fs_type == kFat32 ? fs->dirbase : 0; }

// The directory an entry's cluster number names (0 in ".." means the root).
uint32_t dir_clust(const FATFS* fs, const uint8_t* e) {
  uint32_t c = ld_clust(fs, e);
  return c ? c : root_clust(fs);
}

uint8_t* dir_entry(FATFS* fs, const DIR* dp) { return fs->win + (dp->index % kEntriesPerSector) * kEntrySize; }

FRESULT dir_sdi(DIR* dp, uint32_t idx) {
  FATFS* fs = dp->fs;
  uint32_t c = dp->sclust;
  dp->index = idx;
  if (c == 0) {
    if (idx >= fs->n_rootdir) return FR_INT_ERR;
    dp->sect = fs->dirbase + idx / kEntriesPerSector;
  } else {
    if (c < 2 || c >= fs->n_fatent) return FR_INT_ERR;
    loop_start(dp->loop_mark, dp->loop_steps, c);
    const uint32_t ic = kEntriesPerSector * fs->csize;
    for (; idx >= ic; idx -= ic) {
      c = next_link(fs, c);
      if (c == kDiskError) return FR_DISK_ERR;
      if (c == kBroken || !loop_step(fs, dp->loop_mark, dp->loop_steps, c)) return FR_INT_ERR;
    }
    dp->sect = clust2sect(fs, c) + idx / kEntriesPerSector;
  }
  dp->clust = c;
  return FR_OK;
}

// Zero a new directory cluster on the card, from its sector `first` on.
FRESULT zero_cluster(FATFS* fs, uint32_t c, uint8_t first = 0) {
  uint32_t s = clust2sect(fs, c);
  for (uint8_t i = first; i < fs->csize; i++) {
    FRESULT res = claim_window(fs, s + i);
    if (res != FR_OK) return res;
    fs->wflag = 1;
    if ((res = sync_window(fs)) != FR_OK) return res;
  }
  return FR_OK;
}

// Advance to the next entry. At the end: FR_NO_FILE, or with `stretch` a new zeroed cluster
// (FR_DENIED when the directory cannot grow).
FRESULT dir_next(DIR* dp, bool stretch) {
  FATFS* fs = dp->fs;
  uint32_t i = dp->index + 1;
  if (i >= kMaxDirEntries) return stretch ? FR_DENIED : FR_NO_FILE;
  if (i % kEntriesPerSector == 0) {
    dp->sect++;
    if (dp->clust == 0) {
      if (i >= fs->n_rootdir) return stretch ? FR_DENIED : FR_NO_FILE;
    } else if ((i / kEntriesPerSector & (fs->csize - 1)) == 0) {
      uint32_t c = get_fat(fs, dp->clust);
      if (c == kDiskError) return FR_DISK_ERR;
      if (c == kEndOfChain) {
        if (!stretch) return FR_NO_FILE;
        FRESULT res = commit(fs);
        if (res != FR_OK) return res;
        c = find_free(fs);
        if (alloc_failed(c)) return alloc_error(c);
        if (c == 0) return FR_DENIED;
        // The zeroed cluster reaches the card before the chain points to it.
        if ((res = zero_cluster(fs, c)) != FR_OK || (res = put_fat(fs, c, kEndOfChain)) != FR_OK ||
            (res = put_fat(fs, dp->clust, c)) != FR_OK)
          return res;
        note_used(fs, c);
      } else if (c < 2 || !loop_step(fs, dp->loop_mark, dp->loop_steps, c)) {
        return FR_INT_ERR;
      }
      dp->clust = c;
      dp->sect = clust2sect(fs, c);
    }
  }
  dp->index = i;
  return FR_OK;
}

uint8_t sfn_sum(const uint8_t* e) {
  uint8_t s = 0;
  for (int i = 0; i < 11; i++) s = static_cast<uint8_t>(((s & 1) << 7) + (s >> 1) + e[i]);
  return s;
}

// Find the entry named sfn (11 bytes); on success the window holds it and dp->blk_ofs marks
// the long-name entries that belong to it.
FRESULT dir_find(DIR* dp, const uint8_t* sfn) {
  FATFS* fs = dp->fs;
  FRESULT res = dir_sdi(dp, 0);
  uint8_t ord = 0, sum = 0;
  dp->blk_ofs = kNoLfn;
  while (res == FR_OK) {
    if ((res = move_window(fs, dp->sect)) != FR_OK) break;
    const uint8_t* e = dir_entry(fs, dp);
    uint8_t c = e[DIR_Name], a = e[DIR_Attr] & 0x3F;
    if (c == 0) return FR_NO_FILE;
    if (c == kDeletedMark) {
      dp->blk_ofs = kNoLfn;
    } else if (a == AM_LFN) {
      if (c & kLastLongEntry) {
        dp->blk_ofs = dp->index;
        sum = e[LDIR_Chksum];
        ord = c & 0x1F;
      } else if (dp->blk_ofs != kNoLfn && e[LDIR_Chksum] == sum && (c & 0x1F) == ord - 1) {
        ord--;
      } else {
        dp->blk_ofs = kNoLfn;
      }
    } else {
      if (!(a & AM_VOL) && std::memcmp(e, sfn, 11) == 0) {
        if (dp->blk_ofs != kNoLfn && (ord != 1 || sfn_sum(e) != sum)) dp->blk_ofs = kNoLfn;
        return FR_OK;
      }
      dp->blk_ofs = kNoLfn;
    }
    res = dir_next(dp, false);
  }
  return res;
}

// Find a free entry, growing the directory when needed.
FRESULT dir_alloc(DIR* dp) {
  FATFS* fs = dp->fs;
  FRESULT res = dir_sdi(dp, 0);
  while (res == FR_OK) {
    if ((res = move_window(fs, dp->sect)) != FR_OK) break;
    uint8_t c = dir_entry(fs, dp)[0];
    if (c == 0 || c == kDeletedMark) return FR_OK;
    res = dir_next(dp, true);
  }
  return res;
}

// Mark entries from..last deleted (in the window).
FRESULT dir_mark(DIR* dp, uint32_t from, uint32_t last) {
  FATFS* fs = dp->fs;
  FRESULT res = dir_sdi(dp, from);
  while (res == FR_OK) {
    if ((res = move_window(fs, dp->sect)) != FR_OK) break;
    dir_entry(fs, dp)[0] = kDeletedMark;
    fs->wflag = 1;
    if (dp->index >= last) break;
    res = dir_next(dp, false);
  }
  return res == FR_NO_FILE ? FR_INT_ERR : res;
}

// Delete the entry found by dir_find together with its long-name entries.
FRESULT dir_remove(DIR* dp) {
  return dir_mark(dp, dp->blk_ofs != kNoLfn ? dp->blk_ofs : dp->index, dp->index);
}

bool is_sep(char c) { return c == '/' || c == '\\'; }

// One path segment into an 8.3 name (blank-padded, upper case); advances past separators.
FRESULT create_name(const char** path, uint8_t* sfn) {
  const char* p = *path;
  std::memset(sfn, ' ', 11);
  if (p[0] == '.') {  // "." and ".."
    unsigned n = p[1] == '.' ? 2 : 1;
    if (p[n] && !is_sep(p[n])) return FR_INVALID_NAME;
    std::memset(sfn, '.', n);
    p += n;
  } else {
    unsigned i = 0, ni = 8;
    for (;;) {
      uint8_t c = static_cast<uint8_t>(*p);
      if (c == 0 || is_sep(static_cast<char>(c))) break;
      p++;
      if (c == '.') {
        if (ni == 11 || i == 0) return FR_INVALID_NAME;
        i = 8;
        ni = 11;
        continue;
      }
      if (i >= ni || c <= ' ' || c == 0x7F || std::strchr("\"*+,:;<=>?[]|", c))
        return FR_INVALID_NAME;
      if (c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 0x20);
      for (const auto& pr : kCp437Upper)
        if (c == pr[0]) c = pr[1];
      sfn[i++] = c;
    }
    if (sfn[0] == ' ') return FR_INVALID_NAME;
    if (sfn[0] == kDeletedMark) sfn[0] = 0x05;
  }
  while (is_sep(*p)) p++;
  *path = p;
  return FR_OK;
}

bool is_dot(const uint8_t* sfn) { return sfn[0] == '.'; }

// Resolve a path. FR_OK: found, the window holds its entry (or *root when the path names the
// root). FR_NO_FILE: the last segment is missing; dp is its directory, sfn its name.
FRESULT follow_path(DIR* dp, const char* path, uint8_t* sfn, bool* root) {
  FATFS* fs = dp->fs;
  while (is_sep(*path)) path++;
  dp->sclust = root_clust(fs);
  *root = false;
  dp->blk_ofs = kNoLfn;
  if (!*path) {
    *root = true;
    return dir_sdi(dp, 0);
  }
  for (;;) {
    FRESULT res = create_name(&path, sfn);
    if (res != FR_OK) return res;
    bool last = *path == 0;
    if (is_dot(sfn) && dp->sclust == root_clust(fs)) {  // the root has no dot entries
      if (last) {
        *root = true;
        return dir_sdi(dp, 0);
      }
      continue;
    }
    res = dir_find(dp, sfn);
    if (res != FR_OK) return (res == FR_NO_FILE && !last) ? FR_NO_PATH : res;
    if (last) return FR_OK;
    const uint8_t* e = dir_entry(fs, dp);
    if (!(e[DIR_Attr] & AM_DIR)) return FR_NO_PATH;
    dp->sclust = dir_clust(fs, e);
  }
}

void get_fileinfo(const uint8_t* e, FILINFO* fno) {
  unsigned j = 0;
  for (unsigned i = 0; i < 11; i++) {
    uint8_t c = e[i];
    if (c == ' ') continue;
    if (i == 0 && c == 0x05) c = kDeletedMark;
    if (i == 8) fno->fname[j++] = '.';
    fno->fname[j++] = static_cast<char>(c);
  }
  fno->fname[j] = 0;
  fno->fattrib = e[DIR_Attr];
  fno->fsize = ld32(e + DIR_FileSize);
  fno->ftime = ld16(e + DIR_WrtTime);
  fno->fdate = ld16(e + DIR_WrtDate);
}

// Fill a new directory entry in the window.
void init_entry(FATFS* fs, uint8_t* e, const uint8_t* sfn, uint8_t attr, uint32_t c, uint32_t tm) {
  std::memset(e, 0, kEntrySize);
  std::memcpy(e + DIR_Name, sfn, 11);
  e[DIR_Attr] = attr;
  st32(e + DIR_CrtTime, tm);
  st16(e + DIR_LstAccDate, static_cast<uint16_t>(tm >> 16));
  st32(e + DIR_WrtTime, tm);
  st_clust(fs, e, c);
  fs->wflag = 1;
}

FRESULT open_dir_of(DIR* dj, const char** path, bool wr, uint8_t* sfn, bool* root) {
  FRESULT res = find_volume(path, &dj->fs, wr);
  if (res != FR_OK) return res;
  return follow_path(dj, *path, sfn, root);
}

}  // namespace


// ---- API ----------------------------------------------------------------------------------

FRESULT f_mount(FATFS* fs, const char* path, uint8_t opt) {
  const char* p = path ? path : "";
  if (p[0] >= '0' && p[0] <= '9' && p[1] == ':' && p[0] != '0') return FR_INVALID_DRIVE;
  if (g_vol) g_vol->fs_type = 0;
  g_vol = fs;
  if (!fs) return FR_OK;
  fs->fs_type = 0;
  fs->drv = 0;
  fs->wflag = 0;
  fs->wkind = 0;
  fs->pend_clst = 0;
  fs->winsect = kUnknown;
  if (opt != 1) return FR_OK;
  FATFS* dummy;
  return find_volume(&p, &dummy, false);
}

FRESULT f_open(FIL* fp, const char* path, uint8_t mode) {
  if (!fp) return FR_INVALID_OBJECT;
  fp->fs = nullptr;
  mode &= FA_READ | FA_WRITE | FA_CREATE_NEW | FA_CREATE_ALWAYS | FA_OPEN_APPEND;
  bool wr = mode & (FA_WRITE | FA_CREATE_NEW | FA_CREATE_ALWAYS | FA_OPEN_ALWAYS);
  DIR dj;
  uint8_t sfn[11];
  bool root;
  FRESULT res = open_dir_of(&dj, &path, wr, sfn, &root);
  if (res == FR_OK && (root || is_dot(sfn))) res = FR_INVALID_NAME;
  FATFS* fs = dj.fs;
  uint8_t flag = mode & (FA_READ | FA_WRITE);
  if (mode & (FA_CREATE_NEW | FA_CREATE_ALWAYS | FA_OPEN_ALWAYS)) {
    if (res == FR_NO_FILE) {
      res = dir_alloc(&dj);
      if (res == FR_OK) init_entry(fs, dir_entry(fs, &dj), sfn, AM_ARC, 0, get_fattime());
      flag |= kFaModified;
    } else if (res == FR_OK) {
      uint8_t* e = dir_entry(fs, &dj);
      if (e[DIR_Attr] & (AM_RDO | AM_DIR)) {
        res = FR_DENIED;
      } else if (mode & FA_CREATE_NEW) {
        res = FR_EXIST;
      } else if (mode & FA_CREATE_ALWAYS) {
        // The entry lets go of the chain before the chain is freed.
        uint32_t c = ld_clust(fs, e);
        forget_tails(fs);
        if (c && (res = fsi_invalidate(fs)) == FR_OK) res = move_window(fs, dj.sect);
        if (res != FR_OK) return res;
        e = dir_entry(fs, &dj);
        uint32_t tm = get_fattime();
        st32(e + DIR_CrtTime, tm);
        st32(e + DIR_WrtTime, tm);
        e[DIR_Attr] = AM_ARC;
        st_clust(fs, e, 0);
        st32(e + DIR_FileSize, 0);
        fs->wflag = 1;
        res = sync_window(fs);
        if (res == FR_OK && c) {
          res = remove_chain(fs, c);
          fs->last_clst = c - 1;
        }
        flag |= kFaModified;
        if (res == FR_OK) res = move_window(fs, dj.sect);
      }
    }
  } else if (res == FR_OK) {
    const uint8_t* e = dir_entry(fs, &dj);
    if (e[DIR_Attr] & AM_DIR)
      res = FR_NO_FILE;
    else if ((mode & FA_WRITE) && (e[DIR_Attr] & AM_RDO))
      res = FR_DENIED;
  }
  if (res != FR_OK) return res;
  const uint8_t* e = dir_entry(fs, &dj);
  fp->sclust = ld_clust(fs, e);
  fp->fsize = ld32(e + DIR_FileSize);
  fp->fptr = 0;
  fp->clust = 0;
  fp->dir_sect = dj.sect;
  fp->dir_idx = static_cast<uint8_t>(dj.index % kEntriesPerSector);
  fp->tail = kept_tail(fs, fp->dir_sect, fp->dir_idx, e, fp->sclust);
  loop_start(fp->loop_mark, fp->loop_steps, fp->sclust);
  fp->flag = flag;
  fp->err = 0;
  fp->fs = fs;
  fp->id = fs->id;
  if ((mode & FA_OPEN_APPEND) == FA_OPEN_APPEND && fp->fsize) {
    res = f_lseek(fp, fp->fsize);
    if (res != FR_OK) fp->fs = nullptr;
  }
  return res;
}

namespace {

FRESULT stop(FIL* fp, FRESULT res) {
  fp->err = res;
  return res;
}

// The cluster after the current one, for the position fptr at a cluster boundary: within the
// file's size it must be in the chain; at or past the size a new one is taken (pending while
// its data is written). 0: the volume is full.
FRESULT next_cluster(FIL* fp, uint32_t* next) {
  FATFS* fs = fp->fs;
  const bool within = fp->fptr < fp->fsize;
  uint32_t c;
  if (fp->fptr == 0 && within) {
    c = fp->sclust;
    if (c < 2 || c >= fs->n_fatent) return FR_INT_ERR;  // a size without a chain
  } else if (within) {
    c = next_link(fs, fp->clust);
    if (c == kDiskError) return FR_DISK_ERR;
    if (c == kBroken || !loop_step(fs, fp->loop_mark, fp->loop_steps, c)) return FR_INT_ERR;
  } else if (!(fp->flag & FA_WRITE)) {
    return FR_INT_ERR;
  } else {
    c = extend(fs, fp->fptr == 0 ? 0 : fp->clust, true);
    if (alloc_failed(c)) return alloc_error(c);
    if (c && fp->fptr == 0) fp->sclust = c;
  }
  *next = c;
  return FR_OK;
}

}  // namespace

FRESULT f_read(FIL* fp, void* buff, UINT btr, UINT* br) {
  *br = 0;
  FRESULT res = validate(fp);
  if (res != FR_OK) return res;
  if (fp->err) return static_cast<FRESULT>(fp->err);
  if (!(fp->flag & FA_READ)) return FR_DENIED;
  FATFS* fs = fp->fs;
  if ((res = commit(fs)) != FR_OK) return res;
  uint8_t* rbuf = static_cast<uint8_t*>(buff);
  uint32_t remain = fp->fsize > fp->fptr ? fp->fsize - fp->fptr : 0;
  if (btr > remain) btr = static_cast<UINT>(remain);
  while (btr) {
    uint32_t off = fp->fptr % kSectorSize;
    uint32_t csect = (fp->fptr / kSectorSize) & (fs->csize - 1);
    if (off == 0 && csect == 0) {  // into the next cluster
      uint32_t c = 0;
      if ((res = next_cluster(fp, &c)) != FR_OK) return stop(fp, res);
      fp->clust = c;
    }
    uint32_t sect = clust2sect(fs, fp->clust) + csect;
    UINT n;
    if (off == 0 && btr >= kSectorSize) {  // whole sectors straight into the caller's buffer
      uint32_t cc = btr / kSectorSize;
      if (csect + cc > fs->csize) cc = fs->csize - csect;
      if (disk_read(fs->drv, rbuf, sect, cc) != RES_OK) return stop(fp, FR_DISK_ERR);
      if (fs->wflag && fs->winsect - sect < cc)
        std::memcpy(rbuf + (fs->winsect - sect) * kSectorSize, fs->win, kSectorSize);
      n = static_cast<UINT>(cc * kSectorSize);
    } else {
      if ((res = move_window(fs, sect)) != FR_OK) return stop(fp, res);
      n = static_cast<UINT>(kSectorSize - off);
      if (n > btr) n = btr;
      std::memcpy(rbuf, fs->win + off, n);
    }
    rbuf += n;
    fp->fptr += n;
    *br += n;
    btr -= n;
  }
  return FR_OK;
}

FRESULT f_write(FIL* fp, const void* buff, UINT btw, UINT* bw) {
  *bw = 0;
  FRESULT res = validate(fp);
  if (res != FR_OK) return res;
  if (fp->err) return static_cast<FRESULT>(fp->err);
  if (!(fp->flag & FA_WRITE)) return FR_DENIED;
  FATFS* fs = fp->fs;
  const uint8_t* wbuf = static_cast<const uint8_t*>(buff);
  if (fp->fptr + btw < fp->fptr) btw = static_cast<UINT>(0xFFFFFFFF - fp->fptr);
  while (btw) {
    uint32_t off = fp->fptr % kSectorSize;
    uint32_t csect = (fp->fptr / kSectorSize) & (fs->csize - 1);
    if (off == 0 && csect == 0) {  // into the next cluster, taking a new one at the end
      uint32_t c = 0;
      if ((res = next_cluster(fp, &c)) != FR_OK) return stop(fp, res);
      if (c == 0) break;  // volume full: a short write
      fp->clust = c;
      fp->flag |= kFaModified;
    }
    uint32_t sect = clust2sect(fs, fp->clust) + csect;
    UINT n;
    if (off == 0 && btw >= kSectorSize) {  // whole sectors straight from the caller's buffer
      uint32_t cc = btw / kSectorSize;
      if (csect + cc > fs->csize) cc = fs->csize - csect;
      if (disk_write(fs->drv, wbuf, sect, cc) != RES_OK) return stop(fp, FR_DISK_ERR);
      if (fs->winsect - sect < cc) {  // keep the window in step with the card
        std::memcpy(fs->win, wbuf + (fs->winsect - sect) * kSectorSize, kSectorSize);
        fs->wflag = 0;
        fs->wkind = 0;
      }
      n = static_cast<UINT>(cc * kSectorSize);
    } else {
      if (off == 0 && fp->fptr >= fp->fsize)  // a fresh sector past the end: nothing to keep
        res = fs->winsect == sect ? FR_OK : claim_window(fs, sect);
      else
        res = move_window(fs, sect);
      if (res != FR_OK) return stop(fp, res);
      n = static_cast<UINT>(kSectorSize - off);
      if (n > btw) n = btw;
      std::memcpy(fs->win + off, wbuf, n);
      fs->wflag = 1;
    }
    wbuf += n;
    fp->fptr += n;
    *bw += n;
    btw -= n;
    if (fp->fptr > fp->fsize) fp->fsize = fp->fptr;
    fp->flag |= kFaModified;
  }
  return FR_OK;
}

namespace {

// Bring the directory entry up to date (window only); the entry's new write time in *wtime.
FRESULT update_entry(FIL* fp, uint32_t* wtime = nullptr) {
  FATFS* fs = fp->fs;
  FRESULT res = commit(fs);
  if (res == FR_OK) res = sync_window(fs);  // data and chain before the entry
  if (res == FR_OK) res = move_window(fs, fp->dir_sect);
  if (res != FR_OK) return res;
  uint8_t* e = fs->win + fp->dir_idx * kEntrySize;
  uint32_t tm = get_fattime();
  e[DIR_Attr] |= AM_ARC;
  st_clust(fs, e, fp->sclust);
  st32(e + DIR_FileSize, fp->fsize);
  st32(e + DIR_WrtTime, tm);
  st16(e + DIR_LstAccDate, static_cast<uint16_t>(tm >> 16));
  fs->wflag = 1;
  if (wtime) *wtime = tm;
  return FR_OK;
}

}  // namespace

FRESULT f_sync(FIL* fp) {
  FRESULT res = validate(fp);
  if (res != FR_OK) return res;
  if (fp->err) return static_cast<FRESULT>(fp->err);
  if (!(fp->flag & kFaModified)) return FR_OK;
  uint32_t wtime = 0;
  res = update_entry(fp, &wtime);
  if (res == FR_OK) res = sync_fs(fp->fs);
  if (res == FR_OK) {
    fp->flag &= static_cast<uint8_t>(~kFaModified);
    note_tail(fp->fs, fp, wtime);
    fp->tail = fp->fptr == fp->fsize ? fp->clust : 0;
  }
  return res;
}

FRESULT f_close(FIL* fp) {
  FRESULT res = f_sync(fp);
  if (res == FR_OK) fp->fs = nullptr;
  return res;
}

FRESULT f_lseek(FIL* fp, FSIZE_t ofs) {
  FRESULT res = validate(fp);
  if (res != FR_OK) return res;
  if (fp->err) return static_cast<FRESULT>(fp->err);
  FATFS* fs = fp->fs;
  if ((res = commit(fs)) != FR_OK) return res;
  const bool wr = fp->flag & FA_WRITE;
  if (ofs > fp->fsize && !wr) ofs = fp->fsize;
  const uint32_t bcs = static_cast<uint32_t>(fs->csize) * kSectorSize;
  const uint32_t ifptr = fp->fptr;
  fp->fptr = 0;
  if (ofs > 0 && fp->tail && fp->fsize && ofs <= fp->fsize && (ofs - 1) / bcs == (fp->fsize - 1) / bcs) {
    // Into the last cluster, which a kept tail names: taken while the card still has it in use.
    const uint32_t v = get_fat(fs, fp->tail);
    if (v == kDiskError) return stop(fp, FR_DISK_ERR);
    if (v != 0 && v != kBroken) {
      fp->clust = fp->tail;
      fp->fptr = ofs;
      loop_start(fp->loop_mark, fp->loop_steps, fp->clust);
      return FR_OK;
    }
    fp->tail = 0;
  }
  if (ofs > 0) {
    uint32_t c;
    if (ifptr > 0 && (ofs - 1) / bcs >= (ifptr - 1) / bcs) {  // forward from the current cluster
      fp->fptr = (ifptr - 1) & ~(bcs - 1);
      ofs -= fp->fptr;
      c = fp->clust;
    } else {
      c = fp->sclust;
      if (fp->fsize == 0) {  // growing an empty file: a new chain
        c = extend(fs, 0, false);
        if (alloc_failed(c)) return stop(fp, alloc_error(c));
        fp->sclust = c;
        fp->flag |= kFaModified;
      } else if (c < 2 || c >= fs->n_fatent) {
        return stop(fp, FR_INT_ERR);  // a size without a chain
      }
      fp->clust = c;
    }
    loop_start(fp->loop_mark, fp->loop_steps, c);
    if (c != 0) {
      while (ofs > bcs) {
        ofs -= bcs;
        fp->fptr += bcs;
        if ((res = next_cluster(fp, &c)) != FR_OK) return stop(fp, res);
        if (c == 0) {  // volume full: stop at the end of the chain
          ofs = 0;
          break;
        }
        fp->clust = c;
      }
      fp->fptr += ofs;
    }
  }
  if (fp->fptr > fp->fsize) {
    fp->fsize = fp->fptr;
    fp->flag |= kFaModified;
  }
  return FR_OK;
}

FRESULT f_truncate(FIL* fp) {
  FRESULT res = validate(fp);
  if (res != FR_OK) return res;
  if (fp->err) return static_cast<FRESULT>(fp->err);
  if (!(fp->flag & FA_WRITE)) return FR_DENIED;
  if (fp->fptr >= fp->fsize) return FR_OK;
  FATFS* fs = fp->fs;
  uint32_t first = fp->sclust;
  fp->fsize = fp->fptr;
  if (fp->fptr == 0) fp->sclust = 0;
  fp->flag |= kFaModified;
  // The entry gives up the tail before the tail's clusters are freed.
  forget_tails(fs);
  fp->tail = 0;
  res = fsi_invalidate(fs);
  if (res == FR_OK) res = update_entry(fp);
  if (res == FR_OK) res = sync_window(fs);
  if (res == FR_OK) {
    if (fp->fptr == 0) {
      res = remove_chain(fs, first);
    } else {
      uint32_t n = get_fat(fs, fp->clust);
      if (n == kDiskError)
        res = FR_DISK_ERR;
      else if (n != kEndOfChain && n >= 2) {
        res = put_fat(fs, fp->clust, kEndOfChain);
        if (res == FR_OK) res = remove_chain(fs, n);
      }
    }
  }
  if (res != FR_OK) fp->err = res;
  return res;
}

FRESULT f_opendir(DIR* dp, const char* path) {
  if (!dp) return FR_INVALID_OBJECT;
  dp->fs = nullptr;
  DIR dj;
  uint8_t sfn[11];
  bool root;
  FRESULT res = open_dir_of(&dj, &path, false, sfn, &root);
  if (res == FR_NO_FILE) res = FR_NO_PATH;
  if (res != FR_OK) return res;
  FATFS* fs = dj.fs;
  if (!root) {
    const uint8_t* e = dir_entry(fs, &dj);
    if (!(e[DIR_Attr] & AM_DIR)) return FR_NO_PATH;
    dj.sclust = dir_clust(fs, e);
  }
  if ((res = dir_sdi(&dj, 0)) != FR_OK) return res;
  *dp = dj;
  dp->id = fs->id;
  return FR_OK;
}

FRESULT f_closedir(DIR* dp) {
  FRESULT res = validate(dp);
  if (res == FR_OK) dp->fs = nullptr;
  return res;
}

FRESULT f_readdir(DIR* dp, FILINFO* fno) {
  FRESULT res = validate(dp);
  if (res != FR_OK) return res;
  FATFS* fs = dp->fs;
  if (!fno) return dir_sdi(dp, 0);
  fno->fname[0] = 0;
  while (dp->sect) {
    if ((res = move_window(fs, dp->sect)) != FR_OK) return res;
    const uint8_t* e = dir_entry(fs, dp);
    uint8_t c = e[0], a = e[DIR_Attr] & 0x3F;
    if (c == 0) {
      dp->sect = 0;
      break;
    }
    bool show = c != kDeletedMark && a != AM_LFN && !(a & AM_VOL);
    if (show) get_fileinfo(e, fno);
    res = dir_next(dp, false);
    if (res == FR_NO_FILE)
      dp->sect = 0;
    else if (res != FR_OK)
      return res;
    if (show) break;
  }
  return FR_OK;
}

FRESULT f_stat(const char* path, FILINFO* fno) {
  DIR dj;
  uint8_t sfn[11];
  bool root;
  FRESULT res = open_dir_of(&dj, &path, false, sfn, &root);
  if (res == FR_OK && root) res = FR_INVALID_NAME;
  if (res == FR_OK && fno) get_fileinfo(dir_entry(dj.fs, &dj), fno);
  return res;
}

FRESULT f_mkdir(const char* path) {
  DIR dj;
  uint8_t sfn[11];
  bool root;
  FRESULT res = open_dir_of(&dj, &path, true, sfn, &root);
  if (res == FR_OK) return root ? FR_INVALID_NAME : FR_EXIST;
  if (res != FR_NO_FILE) return res;
  FATFS* fs = dj.fs;
  uint32_t parent = dj.sclust == root_clust(fs) ? 0 : dj.sclust;
  if ((res = dir_alloc(&dj)) != FR_OK) return res;
  uint32_t c = find_free(fs);
  if (alloc_failed(c)) return alloc_error(c);
  if (c == 0) return FR_DENIED;
  uint32_t tm = get_fattime();
  // The new directory's contents, then its chain, then its entry in the parent.
  if ((res = claim_window(fs, clust2sect(fs, c))) != FR_OK) return res;
  uint8_t dots[11];
  std::memset(dots, ' ', 11);
  dots[0] = '.';
  init_entry(fs, fs->win, dots, AM_DIR, c, tm);
  dots[1] = '.';
  init_entry(fs, fs->win + 32, dots, AM_DIR, parent, tm);
  if ((res = sync_window(fs)) != FR_OK || (res = zero_cluster(fs, c, 1)) != FR_OK ||
      (res = put_fat(fs, c, kEndOfChain)) != FR_OK)
    return res;
  note_used(fs, c);
  if ((res = sync_window(fs)) != FR_OK || (res = move_window(fs, dj.sect)) != FR_OK) return res;
  init_entry(fs, dir_entry(fs, &dj), sfn, AM_DIR, c, tm);
  return sync_fs(fs);
}

FRESULT f_unlink(const char* path) {
  DIR dj;
  uint8_t sfn[11];
  bool root;
  FRESULT res = open_dir_of(&dj, &path, true, sfn, &root);
  if (res == FR_OK && (root || is_dot(sfn))) res = FR_INVALID_NAME;
  if (res != FR_OK) return res;
  FATFS* fs = dj.fs;
  const uint8_t* e = dir_entry(fs, &dj);
  if (e[DIR_Attr] & AM_RDO) return FR_DENIED;
  uint32_t c = ld_clust(fs, e);
  if (e[DIR_Attr] & AM_DIR) {
    if (c < 2) return FR_INT_ERR;
    DIR sd;
    sd.fs = fs;
    sd.sclust = c;
    res = dir_sdi(&sd, 0);
    while (res == FR_OK) {
      if ((res = move_window(fs, sd.sect)) != FR_OK) return res;
      const uint8_t* s = dir_entry(fs, &sd);
      if (s[0] == 0) break;
      if (s[0] != kDeletedMark && s[0] != '.') return FR_DENIED;
      res = dir_next(&sd, false);
    }
    if (res != FR_OK && res != FR_NO_FILE) return res;
  }
  // The entry goes first: a cut before the chain is freed leaves only lost clusters.
  forget_tails(fs);
  if ((c && (res = fsi_invalidate(fs)) != FR_OK) || (res = dir_remove(&dj)) != FR_OK ||
      (res = sync_window(fs)) != FR_OK)
    return res;
  if (c && (res = remove_chain(fs, c)) != FR_OK) return res;
  return sync_fs(fs);
}

FRESULT f_rename(const char* path_old, const char* path_new) {
  DIR djo, djn;
  uint8_t sfn[11], nsfn[11];
  bool root;
  FRESULT res = open_dir_of(&djo, &path_old, true, sfn, &root);
  if (res == FR_OK && (root || is_dot(sfn))) res = FR_INVALID_NAME;
  if (res != FR_OK) return res;
  FATFS* fs = djo.fs;
  uint8_t ent[kEntrySize];
  std::memcpy(ent, dir_entry(fs, &djo), kEntrySize);
  const char* p = path_new;
  if (p[0] >= '0' && p[0] <= '9' && p[1] == ':') {
    if (p[0] != '0') return FR_INVALID_DRIVE;
    p += 2;
  }
  djn.fs = fs;
  res = follow_path(&djn, p, nsfn, &root);
  if (res == FR_OK) {
    if (root || is_dot(nsfn)) return FR_INVALID_NAME;
    return (djn.sclust == djo.sclust && djn.index == djo.index) ? FR_OK : FR_EXIST;
  }
  if (res != FR_NO_FILE) return res;
  bool isdir = ent[DIR_Attr] & AM_DIR;
  uint32_t dcl = ld_clust(fs, ent);
  if (djn.sclust == djo.sclust) {  // same directory: rename in place, one entry
    if (djo.blk_ofs != kNoLfn) {   // drop the long name first
      uint32_t at = djo.index;
      if ((res = dir_mark(&djo, djo.blk_ofs, at - 1)) != FR_OK ||
          (res = dir_sdi(&djo, at)) != FR_OK)
        return res;
    }
    if ((res = move_window(fs, djo.sect)) != FR_OK) return res;
    uint8_t* e = dir_entry(fs, &djo);
    std::memcpy(e, nsfn, 11);
    e[DIR_NTres] = 0;
    fs->wflag = 1;
    return sync_fs(fs);
  }
  if (isdir) {  // a directory may not move into its own subtree
    uint32_t c = djn.sclust;
    for (int depth = 0; c != root_clust(fs); depth++) {
      if (c == dcl || depth > 64) return FR_DENIED;
      DIR up;
      up.fs = fs;
      up.sclust = c;
      if ((res = dir_sdi(&up, 1)) != FR_OK || (res = move_window(fs, up.sect)) != FR_OK) return res;
      const uint8_t* e = dir_entry(fs, &up);
      if (e[0] != '.' || e[1] != '.') return FR_INT_ERR;
      c = dir_clust(fs, e);
    }
  }
  // The new entry is on the card before the old one goes: a cut leaves two names, no loss.
  forget_tails(fs);
  if ((res = dir_alloc(&djn)) != FR_OK || (res = move_window(fs, djn.sect)) != FR_OK) return res;
  uint8_t* e = dir_entry(fs, &djn);
  std::memcpy(e, ent, kEntrySize);
  std::memcpy(e, nsfn, 11);
  e[DIR_NTres] = 0;
  fs->wflag = 1;
  if ((res = sync_window(fs)) != FR_OK) return res;
  if (isdir && dcl >= 2) {  // its ".." now names the new parent
    DIR sd;
    sd.fs = fs;
    sd.sclust = dcl;
    if ((res = dir_sdi(&sd, 1)) != FR_OK || (res = move_window(fs, sd.sect)) != FR_OK) return res;
    uint8_t* d = dir_entry(fs, &sd);
    if (d[0] == '.' && d[1] == '.') {
      st_clust(fs, d, djn.sclust == root_clust(fs) ? 0 : djn.sclust);
      fs->wflag = 1;
    }
  }
  if ((res = dir_remove(&djo)) != FR_OK) return res;
  return sync_fs(fs);
}

FRESULT f_getfree(const char* path, DWORD* nclst, FATFS** fatfs) {
  FATFS* fs;
  FRESULT res = find_volume(&path, &fs, false);
  if (res != FR_OK) return res;
  if (fatfs) *fatfs = fs;
  if (fs->free_clst > fs->n_fatent - 2) {
    uint32_t n = 0;
    for (uint32_t c = 2; c < fs->n_fatent; c++) {
      uint32_t v = get_fat(fs, c);
      if (v == kDiskError) return FR_DISK_ERR;
      if (v == 0) n++;
    }
    fs->free_clst = n;
  }
  if (nclst) *nclst = fs->free_clst;
  return FR_OK;
}
