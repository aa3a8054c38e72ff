// FAT12/16/32 file system over the disk layer (see ff.h for the memory and write-order rules).
//
// Write order during an append: a cluster newly handed to a file stays "pending" (only in
// RAM) while its data is written; its FAT entries are written when the file needs the next
// cluster, is synced or closed, or when anything else touches the volume. Moving the single
// window to a FAT sector flushes the data sector first, and the directory entry is updated
// only after the FAT. On FAT32 the FSINFO free count is marked unknown before the first FAT
// change and rewritten with the true count when the volume is synced.

#include "ff.h"

#include <cstring>

#include "diskio.h"

namespace {

constexpr uint32_t SS = 512;
constexpr uint8_t FS_FAT12 = 1, FS_FAT16 = 2, FS_FAT32 = 3;
constexpr uint32_t EOC = 0x0FFFFFFF;      // end of chain, as get_fat reports it
constexpr uint32_t DISKERR = 0xFFFFFFFF;  // get_fat: the disk failed
constexpr uint32_t UNKNOWN = 0xFFFFFFFF;
constexpr uint8_t FA_MODIFIED = 0x40;
constexpr uint8_t DDEM = 0xE5;         // deleted entry mark
constexpr uint32_t MAX_DIR = 0x10000;  // entries per directory
constexpr uint32_t NO_LFN = 0xFFFFFFFF;

// Directory entry offsets.
constexpr unsigned DIR_Attr = 11, DIR_NTres = 12, DIR_CrtTime = 14, DIR_LstAccDate = 18,
                   DIR_FstClusHI = 20, DIR_WrtTime = 22, DIR_FstClusLO = 26, DIR_FileSize = 28;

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

// ---- sector window ------------------------------------------------------------------------

FRESULT sync_window(FATFS* fs) {
  if (!fs->wflag) return FR_OK;
  uint32_t s = fs->winsect;
  if (disk_write(fs->drv, fs->win, s, 1) != RES_OK) return FR_DISK_ERR;
  if (s - fs->fatbase < fs->fsize) {
    for (uint8_t i = 1; i < fs->n_fats; i++) {
      s += fs->fsize;
      if (disk_write(fs->drv, fs->win, s, 1) != RES_OK) return FR_DISK_ERR;
    }
  }
  fs->wflag = 0;
  return FR_OK;
}

FRESULT move_window(FATFS* fs, uint32_t sect) {
  if (sect == fs->winsect) return FR_OK;
  FRESULT res = sync_window(fs);
  if (res != FR_OK) return res;
  if (disk_read(fs->drv, fs->win, sect, 1) != RES_OK) {
    fs->winsect = UNKNOWN;
    return FR_DISK_ERR;
  }
  fs->winsect = sect;
  return FR_OK;
}

// Take the window for a sector whose old contents do not matter; it starts zeroed.
FRESULT claim_window(FATFS* fs, uint32_t sect) {
  FRESULT res = sync_window(fs);
  if (res != FR_OK) return res;
  std::memset(fs->win, 0, SS);
  fs->winsect = sect;
  return FR_OK;
}

FRESULT write_fsinfo(FATFS* fs, uint32_t nfree) {
  FRESULT res = claim_window(fs, fs->fsi_sect);
  if (res != FR_OK) return res;
  st32(fs->win, 0x41615252);
  st32(fs->win + 484, 0x61417272);
  st32(fs->win + 488, nfree);
  st32(fs->win + 492, fs->last_clst < fs->n_fatent ? fs->last_clst : UNKNOWN);
  st32(fs->win + 508, 0xAA550000);
  fs->wflag = 1;
  return sync_window(fs);
}

// ---- FAT access ---------------------------------------------------------------------------

uint32_t clust2sect(const FATFS* fs, uint32_t c) { return fs->database + (c - 2) * fs->csize; }

// Next cluster in the chain: 0 free, 2.. next, EOC end, 1 broken, DISKERR disk failure.
uint32_t get_fat(FATFS* fs, uint32_t c) {
  if (c < 2 || c >= fs->n_fatent) return 1;
  uint32_t v;
  switch (fs->fs_type) {
    case FS_FAT12: {
      uint32_t bc = c + c / 2;
      if (move_window(fs, fs->fatbase + bc / SS) != FR_OK) return DISKERR;
      v = fs->win[bc % SS];
      bc++;
      if (move_window(fs, fs->fatbase + bc / SS) != FR_OK) return DISKERR;
      v |= static_cast<uint32_t>(fs->win[bc % SS]) << 8;
      v = (c & 1) ? v >> 4 : v & 0xFFF;
      if (v >= 0xFF8) v = EOC;
      break;
    }
    case FS_FAT16:
      if (move_window(fs, fs->fatbase + c / (SS / 2)) != FR_OK) return DISKERR;
      v = ld16(fs->win + c % (SS / 2) * 2);
      if (v >= 0xFFF8) v = EOC;
      break;
    default:
      if (move_window(fs, fs->fatbase + c / (SS / 4)) != FR_OK) return DISKERR;
      v = ld32(fs->win + c % (SS / 4) * 4) & 0x0FFFFFFF;
      if (v >= 0x0FFFFFF8) v = EOC;
      break;
  }
  if (v != EOC && v != 0 && (v < 2 || v >= fs->n_fatent)) v = 1;  // bad cluster or garbage
  return v;
}

// Before the allocation changes (and before an entry lets go of its clusters, which fsck
// then counts as free), the FSINFO free count on the card is marked unknown.
FRESULT fsi_invalidate(FATFS* fs) {
  if (!fs->fsi_flag) return FR_OK;
  FRESULT res = write_fsinfo(fs, UNKNOWN);
  if (res == FR_OK) fs->fsi_flag = 0;
  return res;
}

FRESULT put_fat(FATFS* fs, uint32_t c, uint32_t v) {
  if (c < 2 || c >= fs->n_fatent) return FR_INT_ERR;
  FRESULT res = fsi_invalidate(fs);
  if (res != FR_OK) return res;
  switch (fs->fs_type) {
    case FS_FAT12: {
      uint32_t bc = c + c / 2;
      if ((res = move_window(fs, fs->fatbase + bc / SS)) != FR_OK) return res;
      uint8_t* p = fs->win + bc % SS;
      *p = static_cast<uint8_t>((c & 1) ? ((*p & 0x0F) | (v << 4)) : v);
      fs->wflag = 1;
      bc++;
      if ((res = move_window(fs, fs->fatbase + bc / SS)) != FR_OK) return res;
      p = fs->win + bc % SS;
      *p = static_cast<uint8_t>((c & 1) ? (v >> 4) : ((*p & 0xF0) | ((v >> 8) & 0x0F)));
      break;
    }
    case FS_FAT16:
      if ((res = move_window(fs, fs->fatbase + c / (SS / 2))) != FR_OK) return res;
      st16(fs->win + c % (SS / 2) * 2, static_cast<uint16_t>(v));
      break;
    default: {
      if ((res = move_window(fs, fs->fatbase + c / (SS / 4))) != FR_OK) return res;
      uint8_t* p = fs->win + c % (SS / 4) * 4;
      st32(p, (v & 0x0FFFFFFF) | (ld32(p) & 0xF0000000));
      break;
    }
  }
  fs->wflag = 1;
  return FR_OK;
}

// A free cluster (not yet marked), 0 when the volume is full, DISKERR on a disk failure.
uint32_t find_free(FATFS* fs) {
  if (fs->free_clst == 0) return 0;
  uint32_t c = fs->last_clst;
  if (c < 2 || c >= fs->n_fatent) c = 1;
  for (uint32_t n = fs->n_fatent - 2; n; n--) {
    if (++c >= fs->n_fatent) c = 2;
    uint32_t v = get_fat(fs, c);
    if (v == 0) return c;
    if (v == DISKERR) return DISKERR;
  }
  fs->free_clst = 0;
  return 0;
}

void note_used(FATFS* fs, uint32_t c) {
  fs->last_clst = c;
  if (fs->free_clst != UNKNOWN && fs->free_clst) fs->free_clst--;
}

// Write the FAT entries of the pending cluster, if any.
FRESULT commit(FATFS* fs) {
  uint32_t c = fs->pend_clst, prev = fs->pend_prev;
  if (!c) return FR_OK;
  fs->pend_clst = 0;
  FRESULT res = put_fat(fs, c, EOC);
  if (res == FR_OK && prev) res = put_fat(fs, prev, c);
  return res;
}

// Cluster after c (c = 0: a new chain); at the end of the chain a new cluster is taken,
// pending when `pend`, else marked at once. 0: volume full; 1: broken chain; DISKERR.
uint32_t next_or_alloc(FATFS* fs, uint32_t c, bool pend) {
  if (c) {
    if (c == fs->pend_clst) {
      if (commit(fs) != FR_OK) return DISKERR;
    } else {
      uint32_t v = get_fat(fs, c);
      if (v == 0) return 1;  // a file's cluster marked free: broken chain
      if (v != EOC) return v;
    }
  }
  if (commit(fs) != FR_OK) return DISKERR;
  uint32_t n = find_free(fs);
  if (n == 0 || n == DISKERR) return n;
  if (pend) {
    fs->pend_clst = n;
    fs->pend_prev = c;
  } else {
    if (put_fat(fs, n, EOC) != FR_OK || (c && put_fat(fs, c, n) != FR_OK)) return DISKERR;
  }
  note_used(fs, n);
  return n;
}

FRESULT remove_chain(FATFS* fs, uint32_t c) {
  for (uint32_t n = fs->n_fatent; n && c >= 2 && c < fs->n_fatent; n--) {
    uint32_t nxt = get_fat(fs, c);
    if (nxt == DISKERR) return FR_DISK_ERR;
    if (nxt == 0) break;
    FRESULT res = put_fat(fs, c, 0);
    if (res != FR_OK) return res;
    if (fs->free_clst != UNKNOWN) fs->free_clst++;
    c = nxt;
  }
  return FR_OK;
}

FRESULT sync_fs(FATFS* fs) {
  FRESULT res = commit(fs);
  if (res == FR_OK) res = sync_window(fs);
  if (res == FR_OK && fs->fsi_sect && !fs->fsi_flag &&
      fs->free_clst <= fs->n_fatent - 2) {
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
  fs->winsect = UNKNOWN;
  if (move_window(fs, sect) != FR_OK) return 2;
  const uint8_t* b = fs->win;
  uint8_t spc = b[13];
  if (ld16(b + 510) != 0xAA55 || (b[0] != 0xEB && b[0] != 0xE9 && b[0] != 0xE8)) return 1;
  if (ld16(b + 11) != SS || spc == 0 || (spc & (spc - 1)) || ld16(b + 14) == 0 || b[16] < 1 ||
      b[16] > 2)
    return 1;
  return 0;
}

FRESULT mount(FATFS* fs, bool wr) {
  fs->fs_type = 0;
  fs->pend_clst = 0;
  DSTATUS st = disk_initialize(fs->drv);
  if (st & STA_NOINIT) return FR_NOT_READY;
  if (wr && (st & STA_PROTECT)) return FR_WRITE_PROTECTED;

  uint32_t bsect = 0;
  int r = check_bs(fs, 0);
  if (r == 1 && ld16(fs->win + 510) == 0xAA55) {  // a partition table: first FAT partition
    uint32_t start[4];
    for (int i = 0; i < 4; i++) {
      const uint8_t* pe = fs->win + 446 + 16 * i;
      start[i] = pe[4] ? ld32(pe + 8) : 0;
    }
    for (int i = 0; i < 4 && r == 1; i++) {
      if (start[i] && (r = check_bs(fs, start[i])) == 0) bsect = start[i];
      if (r == 2) break;
      if (r != 0) r = 1;
    }
  }
  if (r == 2) return FR_DISK_ERR;
  if (r != 0) return FR_NO_FILESYSTEM;

  const uint8_t* b = fs->win;
  uint32_t fasize = ld16(b + 22);
  if (!fasize) fasize = ld32(b + 36);
  uint32_t tsect = ld16(b + 19);
  if (!tsect) tsect = ld32(b + 32);
  uint32_t nrsv = ld16(b + 14);
  fs->n_fats = b[16];
  fs->csize = b[13];
  fs->n_rootdir = ld16(b + 17);
  if (fs->n_rootdir % (SS / 32)) return FR_NO_FILESYSTEM;
  uint32_t sysect = nrsv + fasize * fs->n_fats + fs->n_rootdir / (SS / 32);
  if (fasize == 0 || tsect <= sysect) return FR_NO_FILESYSTEM;
  uint32_t nclst = (tsect - sysect) / fs->csize;
  if (nclst == 0 || nclst > 0x0FFFFFF5) return FR_NO_FILESYSTEM;
  uint8_t type = nclst < 4085 ? FS_FAT12 : nclst < 65525 ? FS_FAT16 : FS_FAT32;
  fs->n_fatent = nclst + 2;
  fs->fsize = fasize;
  fs->volbase = bsect;
  fs->fatbase = bsect + nrsv;
  fs->database = bsect + sysect;
  uint32_t need;
  if (type == FS_FAT32) {
    if (fs->n_rootdir) return FR_NO_FILESYSTEM;
    fs->dirbase = ld32(b + 44);
    if (fs->dirbase < 2 || fs->dirbase >= fs->n_fatent) return FR_NO_FILESYSTEM;
    need = fs->n_fatent * 4;
  } else {
    if (!fs->n_rootdir) return FR_NO_FILESYSTEM;
    fs->dirbase = fs->fatbase + fasize * fs->n_fats;
    need = type == FS_FAT16 ? fs->n_fatent * 2 : fs->n_fatent * 3 / 2 + (fs->n_fatent & 1);
  }
  if (fasize < (need + SS - 1) / SS) return FR_NO_FILESYSTEM;

  fs->last_clst = fs->free_clst = UNKNOWN;
  fs->fsi_flag = 0;
  fs->fsi_sect = 0;
  if (type == FS_FAT32) {  // FSINFO is used only where the card has a valid one
    uint32_t fsi = ld16(b + 48);
    if (fsi >= 1 && fsi < nrsv && move_window(fs, bsect + fsi) == FR_OK &&
        ld32(fs->win) == 0x41615252 && ld32(fs->win + 484) == 0x61417272 &&
        ld16(fs->win + 510) == 0xAA55) {
      fs->fsi_sect = bsect + fsi;
      uint32_t nf = ld32(fs->win + 488), nx = ld32(fs->win + 492);
      if (nf <= nclst) {
        fs->free_clst = nf;
        fs->fsi_flag = 1;
      }
      if (nx >= 2 && nx < fs->n_fatent) fs->last_clst = nx;
    }
  }
  fs->fs_type = type;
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
  if (fs->fs_type == FS_FAT32) c |= static_cast<uint32_t>(ld16(e + DIR_FstClusHI)) << 16;
  return c;
}

void st_clust(const FATFS* fs, uint8_t* e, uint32_t c) {
  st16(e + DIR_FstClusLO, static_cast<uint16_t>(c));
  if (fs->fs_type == FS_FAT32) st16(e + DIR_FstClusHI, static_cast<uint16_t>(c >> 16));
}

uint32_t root_clust(const FATFS* fs) { return fs->fs_type == FS_FAT32 ? fs->dirbase : 0; }

// The directory an entry's cluster number names (0 in ".." means the root).
uint32_t dir_clust(const FATFS* fs, const uint8_t* e) {
  uint32_t c = ld_clust(fs, e);
  return c ? c : root_clust(fs);
}

uint8_t* dir_entry(FATFS* fs, const DIR* dp) { return fs->win + (dp->index % (SS / 32)) * 32; }

FRESULT dir_sdi(DIR* dp, uint32_t idx) {
  FATFS* fs = dp->fs;
  uint32_t c = dp->sclust;
  dp->index = idx;
  if (c == 0) {
    if (idx >= fs->n_rootdir) return FR_INT_ERR;
    dp->sect = fs->dirbase + idx / (SS / 32);
  } else {
    uint32_t ic = (SS / 32) * fs->csize;
    for (; idx >= ic; idx -= ic) {
      c = get_fat(fs, c);
      if (c == DISKERR) return FR_DISK_ERR;
      if (c < 2 || c >= fs->n_fatent) return FR_INT_ERR;
    }
    dp->sect = clust2sect(fs, c) + idx / (SS / 32);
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
  if (i >= MAX_DIR) return stretch ? FR_DENIED : FR_NO_FILE;
  if (i % (SS / 32) == 0) {
    dp->sect++;
    if (dp->clust == 0) {
      if (i >= fs->n_rootdir) return stretch ? FR_DENIED : FR_NO_FILE;
    } else if ((i / (SS / 32) & (fs->csize - 1)) == 0) {
      uint32_t c = get_fat(fs, dp->clust);
      if (c == DISKERR) return FR_DISK_ERR;
      if (c == EOC) {
        if (!stretch) return FR_NO_FILE;
        FRESULT res = commit(fs);
        if (res != FR_OK) return res;
        c = find_free(fs);
        if (c == DISKERR) return FR_DISK_ERR;
        if (c == 0) return FR_DENIED;
        // The zeroed cluster reaches the card before the chain points to it.
        if ((res = zero_cluster(fs, c)) != FR_OK || (res = put_fat(fs, c, EOC)) != FR_OK ||
            (res = put_fat(fs, dp->clust, c)) != FR_OK)
          return res;
        note_used(fs, c);
      } else if (c < 2) {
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
  dp->blk_ofs = NO_LFN;
  while (res == FR_OK) {
    if ((res = move_window(fs, dp->sect)) != FR_OK) break;
    const uint8_t* e = dir_entry(fs, dp);
    uint8_t c = e[0], a = e[DIR_Attr] & 0x3F;
    if (c == 0) return FR_NO_FILE;
    if (c == DDEM) {
      dp->blk_ofs = NO_LFN;
    } else if (a == AM_LFN) {
      if (c & 0x40) {
        dp->blk_ofs = dp->index;
        sum = e[13];
        ord = c & 0x1F;
      } else if (dp->blk_ofs != NO_LFN && e[13] == sum && (c & 0x1F) == ord - 1) {
        ord--;
      } else {
        dp->blk_ofs = NO_LFN;
      }
    } else {
      if (!(a & AM_VOL) && std::memcmp(e, sfn, 11) == 0) {
        if (dp->blk_ofs != NO_LFN && (ord != 1 || sfn_sum(e) != sum)) dp->blk_ofs = NO_LFN;
        return FR_OK;
      }
      dp->blk_ofs = NO_LFN;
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
    if (c == 0 || c == DDEM) return FR_OK;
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
    dir_entry(fs, dp)[0] = DDEM;
    fs->wflag = 1;
    if (dp->index >= last) break;
    res = dir_next(dp, false);
  }
  return res == FR_NO_FILE ? FR_INT_ERR : res;
}

// Delete the entry found by dir_find together with its long-name entries.
FRESULT dir_remove(DIR* dp) {
  return dir_mark(dp, dp->blk_ofs != NO_LFN ? dp->blk_ofs : dp->index, dp->index);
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
    if (sfn[0] == DDEM) sfn[0] = 0x05;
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
  dp->blk_ofs = NO_LFN;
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
    if (i == 0 && c == 0x05) c = DDEM;
    if (i == 8) fno->fname[j++] = '.';
    fno->fname[j++] = static_cast<char>(c);
  }
  fno->fname[j] = 0;
  fno->fattrib = e[DIR_Attr];
  fno->fsize = ld32(e + DIR_FileSize);
  fno->ftime = ld16(e + DIR_WrtTime);
  fno->fdate = ld16(e + DIR_WrtTime + 2);
}

// Fill a new directory entry in the window.
void init_entry(FATFS* fs, uint8_t* e, const uint8_t* sfn, uint8_t attr, uint32_t c, uint32_t tm) {
  std::memset(e, 0, 32);
  std::memcpy(e, sfn, 11);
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
  fs->pend_clst = 0;
  fs->winsect = UNKNOWN;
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
      flag |= FA_MODIFIED;
    } else if (res == FR_OK) {
      uint8_t* e = dir_entry(fs, &dj);
      if (e[DIR_Attr] & (AM_RDO | AM_DIR)) {
        res = FR_DENIED;
      } else if (mode & FA_CREATE_NEW) {
        res = FR_EXIST;
      } else if (mode & FA_CREATE_ALWAYS) {
        // The entry lets go of the chain before the chain is freed.
        uint32_t c = ld_clust(fs, e);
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
        flag |= FA_MODIFIED;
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
  fp->dir_idx = static_cast<uint8_t>(dj.index % (SS / 32));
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
    uint32_t off = fp->fptr % SS;
    uint32_t csect = (fp->fptr / SS) & (fs->csize - 1);
    if (off == 0 && csect == 0) {  // into the next cluster
      uint32_t c = fp->fptr == 0 ? fp->sclust : get_fat(fs, fp->clust);
      if (c == DISKERR) return static_cast<FRESULT>(fp->err = FR_DISK_ERR);
      if (c < 2 || c >= fs->n_fatent) return static_cast<FRESULT>(fp->err = FR_INT_ERR);
      fp->clust = c;
    }
    uint32_t sect = clust2sect(fs, fp->clust) + csect;
    UINT n;
    if (off == 0 && btr >= SS) {  // whole sectors straight into the caller's buffer
      uint32_t cc = btr / SS;
      if (csect + cc > fs->csize) cc = fs->csize - csect;
      if (disk_read(fs->drv, rbuf, sect, cc) != RES_OK)
        return static_cast<FRESULT>(fp->err = FR_DISK_ERR);
      if (fs->wflag && fs->winsect - sect < cc)
        std::memcpy(rbuf + (fs->winsect - sect) * SS, fs->win, SS);
      n = static_cast<UINT>(cc * SS);
    } else {
      if ((res = move_window(fs, sect)) != FR_OK) return static_cast<FRESULT>(fp->err = res);
      n = static_cast<UINT>(SS - off);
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
    uint32_t off = fp->fptr % SS;
    uint32_t csect = (fp->fptr / SS) & (fs->csize - 1);
    if (off == 0 && csect == 0) {  // into the next cluster, taking a new one at the end
      uint32_t c;
      if (fp->fptr == 0 && fp->sclust) {
        c = fp->sclust;
      } else {
        c = next_or_alloc(fs, fp->fptr == 0 ? 0 : fp->clust, true);
        if (c == 0) break;  // volume full: a short write
      }
      if (c == DISKERR) return static_cast<FRESULT>(fp->err = FR_DISK_ERR);
      if (c < 2 || c >= fs->n_fatent) return static_cast<FRESULT>(fp->err = FR_INT_ERR);
      if (fp->sclust == 0) fp->sclust = c;
      fp->clust = c;
      fp->flag |= FA_MODIFIED;
    }
    uint32_t sect = clust2sect(fs, fp->clust) + csect;
    UINT n;
    if (off == 0 && btw >= SS) {  // whole sectors straight from the caller's buffer
      uint32_t cc = btw / SS;
      if (csect + cc > fs->csize) cc = fs->csize - csect;
      if (disk_write(fs->drv, wbuf, sect, cc) != RES_OK)
        return static_cast<FRESULT>(fp->err = FR_DISK_ERR);
      if (fs->winsect - sect < cc) {  // keep the window in step with the card
        std::memcpy(fs->win, wbuf + (fs->winsect - sect) * SS, SS);
        fs->wflag = 0;
      }
      n = static_cast<UINT>(cc * SS);
    } else {
      if (off == 0 && fp->fptr >= fp->fsize)  // a fresh sector past the end: nothing to keep
        res = fs->winsect == sect ? FR_OK : claim_window(fs, sect);
      else
        res = move_window(fs, sect);
      if (res != FR_OK) return static_cast<FRESULT>(fp->err = res);
      n = static_cast<UINT>(SS - off);
      if (n > btw) n = btw;
      std::memcpy(fs->win + off, wbuf, n);
      fs->wflag = 1;
    }
    wbuf += n;
    fp->fptr += n;
    *bw += n;
    btw -= n;
    if (fp->fptr > fp->fsize) fp->fsize = fp->fptr;
    fp->flag |= FA_MODIFIED;
  }
  return FR_OK;
}

namespace {

// Bring the directory entry up to date (window only).
FRESULT update_entry(FIL* fp) {
  FATFS* fs = fp->fs;
  FRESULT res = commit(fs);
  if (res == FR_OK) res = sync_window(fs);  // data and chain before the entry
  if (res == FR_OK) res = move_window(fs, fp->dir_sect);
  if (res != FR_OK) return res;
  uint8_t* e = fs->win + fp->dir_idx * 32;
  uint32_t tm = get_fattime();
  e[DIR_Attr] |= AM_ARC;
  st_clust(fs, e, fp->sclust);
  st32(e + DIR_FileSize, fp->fsize);
  st32(e + DIR_WrtTime, tm);
  st16(e + DIR_LstAccDate, static_cast<uint16_t>(tm >> 16));
  fs->wflag = 1;
  return FR_OK;
}

}  // namespace

FRESULT f_sync(FIL* fp) {
  FRESULT res = validate(fp);
  if (res != FR_OK) return res;
  if (fp->err) return static_cast<FRESULT>(fp->err);
  if (!(fp->flag & FA_MODIFIED)) return FR_OK;
  res = update_entry(fp);
  if (res == FR_OK) res = sync_fs(fp->fs);
  if (res == FR_OK) fp->flag &= static_cast<uint8_t>(~FA_MODIFIED);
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
  bool wr = fp->flag & FA_WRITE;
  if (ofs > fp->fsize && !wr) ofs = fp->fsize;
  uint32_t ifptr = fp->fptr;
  fp->fptr = 0;
  if (ofs > 0) {
    uint32_t bcs = static_cast<uint32_t>(fs->csize) * SS;
    uint32_t c;
    if (ifptr > 0 && (ofs - 1) / bcs >= (ifptr - 1) / bcs) {  // forward from the current cluster
      fp->fptr = (ifptr - 1) & ~(bcs - 1);
      ofs -= fp->fptr;
      c = fp->clust;
    } else {
      c = fp->sclust;
      if (c == 0 && wr) {  // growing an empty file
        c = next_or_alloc(fs, 0, false);
        if (c == DISKERR) return static_cast<FRESULT>(fp->err = FR_DISK_ERR);
        if (c == 1) return static_cast<FRESULT>(fp->err = FR_INT_ERR);
        fp->sclust = c;
        fp->flag |= FA_MODIFIED;
      }
      fp->clust = c;
    }
    if (c != 0) {
      while (ofs > bcs) {
        ofs -= bcs;
        fp->fptr += bcs;
        c = wr ? next_or_alloc(fs, c, false) : get_fat(fs, c);
        if (c == 0) {  // volume full: stop at the end of the chain
          ofs = 0;
          break;
        }
        if (c == DISKERR) return static_cast<FRESULT>(fp->err = FR_DISK_ERR);
        if (c < 2 || c >= fs->n_fatent) return static_cast<FRESULT>(fp->err = FR_INT_ERR);
        fp->clust = c;
      }
      fp->fptr += ofs;
    }
  }
  if (fp->fptr > fp->fsize) {
    fp->fsize = fp->fptr;
    fp->flag |= FA_MODIFIED;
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
  fp->flag |= FA_MODIFIED;
  // The entry gives up the tail before the tail's clusters are freed.
  res = fsi_invalidate(fs);
  if (res == FR_OK) res = update_entry(fp);
  if (res == FR_OK) res = sync_window(fs);
  if (res == FR_OK) {
    if (fp->fptr == 0) {
      res = remove_chain(fs, first);
    } else {
      uint32_t n = get_fat(fs, fp->clust);
      if (n == DISKERR)
        res = FR_DISK_ERR;
      else if (n != EOC && n >= 2) {
        res = put_fat(fs, fp->clust, EOC);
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
    bool show = c != DDEM && a != AM_LFN && !(a & AM_VOL);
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
  if (c == DISKERR) return FR_DISK_ERR;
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
      (res = put_fat(fs, c, EOC)) != FR_OK)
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
      if (s[0] != DDEM && s[0] != '.') return FR_DENIED;
      res = dir_next(&sd, false);
    }
    if (res != FR_OK && res != FR_NO_FILE) return res;
  }
  // The entry goes first: a cut before the chain is freed leaves only lost clusters.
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
  uint8_t ent[32];
  std::memcpy(ent, dir_entry(fs, &djo), 32);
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
    if (djo.blk_ofs != NO_LFN) {   // drop the long name first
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
  if ((res = dir_alloc(&djn)) != FR_OK || (res = move_window(fs, djn.sect)) != FR_OK) return res;
  uint8_t* e = dir_entry(fs, &djn);
  std::memcpy(e, ent, 32);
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
      if (v == DISKERR) return FR_DISK_ERR;
      if (v == 0) n++;
    }
    fs->free_clst = n;
  }
  if (nclst) *nclst = fs->free_clst;
  return FR_OK;
}
