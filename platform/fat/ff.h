// FAT12/16/32 file system for the microSD card: 8.3 names, one volume (drive 0), no heap.
//
// Memory: the FATFS object carries the volume's only 512-byte sector window; FIL and DIR
// objects hold positions only (a few dozen bytes each), so any number of files may be open
// at once. Partial-sector transfers go through the shared window; whole sectors move
// directly between the caller's buffer and the card.
//
// Power-fail order: file data reaches the card first, then the cluster chain (every FAT copy),
// then the directory entry, so a cut during an append loses at most that append.
//
// Damage: the layout must fit its partition and the card; every chain walk stops with
// FR_INT_ERR on a loop or a link that leads nowhere; a size that the chain cannot hold is
// FR_INT_ERR, never a reason to grow the chain; a cluster is taken only when every FAT copy
// calls it free; and past a file's size an existing link is never followed (a new cluster
// replaces it), so an append writes nothing that another file may own.
//
// Appends cost the same on a long file as on a short one: where a file's chain ends is kept
// (FTAIL, through the disk layer's keep memory) and taken while the card still agrees.
#pragma once

#include <cstdint>

typedef unsigned int UINT;
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef char TCHAR;
typedef uint32_t FSIZE_t;

// Every result is meant to be looked at: a call whose result is dropped on purpose says so
// with (void).
enum [[nodiscard]] FRESULT : uint8_t {
  FR_OK = 0,
  FR_DISK_ERR = 1,   // the disk layer failed
  FR_INT_ERR = 2,    // broken file system structure
  FR_NOT_READY = 3,  // card did not initialise
  FR_NO_FILE = 4,
  FR_NO_PATH = 5,
  FR_INVALID_NAME = 6,
  FR_DENIED = 7,  // wrong access mode, read-only, directory full or not empty
  FR_EXIST = 8,
  FR_INVALID_OBJECT = 9,  // file or directory object not open (or volume remounted)
  FR_WRITE_PROTECTED = 10,
  FR_INVALID_DRIVE = 11,
  FR_NOT_ENABLED = 12,  // no volume registered with f_mount
  FR_NO_FILESYSTEM = 13,
  FR_MKFS_ABORTED = 14,
  FR_TIMEOUT = 15,
  FR_LOCKED = 16,
  FR_NOT_ENOUGH_CORE = 17,
  FR_TOO_MANY_OPEN_FILES = 18,
  FR_INVALID_PARAMETER = 19
};

// f_open modes.
constexpr uint8_t FA_READ = 0x01;
constexpr uint8_t FA_WRITE = 0x02;
constexpr uint8_t FA_OPEN_EXISTING = 0x00;
constexpr uint8_t FA_CREATE_NEW = 0x04;
constexpr uint8_t FA_CREATE_ALWAYS = 0x08;
constexpr uint8_t FA_OPEN_ALWAYS = 0x10;
constexpr uint8_t FA_OPEN_APPEND = 0x30;

// Directory entry attributes.
constexpr uint8_t AM_RDO = 0x01;
constexpr uint8_t AM_HID = 0x02;
constexpr uint8_t AM_SYS = 0x04;
constexpr uint8_t AM_VOL = 0x08;
constexpr uint8_t AM_LFN = 0x0F;
constexpr uint8_t AM_DIR = 0x10;
constexpr uint8_t AM_ARC = 0x20;

// Where the chain of a file written and closed ends: the directory entry as it was left, and the
// cluster that holds the file's last byte.
struct FTAIL {
  uint32_t dir_sect;  // 0: none
  uint32_t sclust;
  uint32_t fsize;
  uint32_t wtime;  // the entry's write time and date
  uint32_t clust;
  uint8_t dir_idx;
};
constexpr unsigned kFatTails = 2;  // the data file and the error log

struct FATFS {
  uint8_t fs_type;  // 0 not mounted, 1 FAT12, 2 FAT16, 3 FAT32
  uint8_t drv;
  uint8_t csize;  // sectors per cluster
  uint8_t n_fats;
  uint8_t wflag;       // window holds changes not yet on the card
  uint8_t wkind;       // those changes free clusters or take them (FAT sectors only)
  uint8_t fsi_flag;    // FSINFO on the card holds a valid free count
  uint16_t id;         // mount serial, checked by open objects
  uint16_t n_rootdir;  // root entries (FAT12/16)
  uint32_t n_fatent;   // clusters + 2
  uint32_t fsize;      // sectors per FAT
  uint32_t volbase;    // boot sector
  uint32_t fatbase;
  uint32_t dirbase;  // root sector (FAT12/16) or root cluster (FAT32)
  uint32_t database;
  uint32_t fsi_sect;
  uint32_t last_clst;  // allocation hint
  uint32_t free_clst;  // 0xFFFFFFFF: unknown
  uint32_t pend_clst;  // cluster handed to a file whose FAT entries are not written yet
  uint32_t pend_prev;  // its predecessor in the chain (0: first cluster of the file)
  uint32_t vol_key;    // the layout and serial, which kept tails must match
  FTAIL tails[kFatTails];  // most recent first
  uint32_t winsect;
  uint8_t win[512];
};

struct FIL {
  FATFS* fs;
  uint16_t id;
  uint8_t flag;  // FA_READ, FA_WRITE, modified
  uint8_t err;   // hard error that stopped the object
  uint32_t fptr;
  uint32_t fsize;
  uint32_t sclust;    // first cluster (0: none)
  uint32_t clust;     // cluster holding byte fptr-1
  uint32_t tail;      // cluster holding the last byte, when a kept tail says so (0: unknown)
  uint32_t loop_mark; // loop check of the walk along the chain
  uint32_t loop_steps;
  uint32_t dir_sect;  // sector of the directory entry
  uint8_t dir_idx;    // entry within that sector
};

struct DIR {
  FATFS* fs;
  uint16_t id;
  uint32_t sclust;  // 0: fixed FAT12/16 root
  uint32_t clust;
  uint32_t sect;  // 0: end of listing
  uint32_t index;
  uint32_t blk_ofs;  // first long-name entry of the entry found, 0xFFFFFFFF none
  uint32_t loop_mark;
  uint32_t loop_steps;
};

struct FILINFO {
  uint32_t fsize;
  uint16_t fdate;
  uint16_t ftime;
  uint8_t fattrib;
  char fname[13];  // "NAME.EXT", zero-terminated; empty at the end of a listing
};

FRESULT f_mount(FATFS* fs, const char* path, uint8_t opt);
FRESULT f_open(FIL* fp, const char* path, uint8_t mode);
FRESULT f_close(FIL* fp);
FRESULT f_read(FIL* fp, void* buff, UINT btr, UINT* br);
FRESULT f_write(FIL* fp, const void* buff, UINT btw, UINT* bw);
FRESULT f_lseek(FIL* fp, FSIZE_t ofs);
FRESULT f_truncate(FIL* fp);
FRESULT f_sync(FIL* fp);
FRESULT f_opendir(DIR* dp, const char* path);
FRESULT f_closedir(DIR* dp);
FRESULT f_readdir(DIR* dp, FILINFO* fno);
FRESULT f_stat(const char* path, FILINFO* fno);
FRESULT f_mkdir(const char* path);
FRESULT f_unlink(const char* path);
FRESULT f_rename(const char* path_old, const char* path_new);
FRESULT f_getfree(const char* path, DWORD* nclst, FATFS** fatfs);

#define f_size(fp) ((fp)->fsize)
#define f_tell(fp) ((fp)->fptr)
#define f_eof(fp) ((int)((fp)->fptr == (fp)->fsize))
#define f_error(fp) ((fp)->err)
#define f_rewind(fp) f_lseek((fp), 0)
#define f_unmount(path) f_mount(nullptr, path, 0)
