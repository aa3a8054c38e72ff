// YMODEM (CRC-16) transfers between the microSD card and a terminal program on the console:
// sending one card file, receiving a batch of files into the card's root, and the calibration
// upload, whose file goes to the calibration parser instead of the card.
//
// Protocol bytes go straight to the console UART (blocking, past the transmit ring); bytes come
// in through the receive ring. Console echo is off during a transfer. Every wait is bounded.
#pragma once
#include <cstdint>

#include "ff.h"

constexpr uint8_t YM_SOH = 0x01;   // 128-byte block
constexpr uint8_t YM_STX = 0x02;   // 1024-byte block
constexpr uint8_t YM_EOT = 0x04;
constexpr uint8_t YM_ACK = 0x06;
constexpr uint8_t YM_NAK = 0x15;
constexpr uint8_t YM_CAN = 0x18;
constexpr uint8_t YM_CRC = 0x43;   // 'C': request for CRC mode
constexpr uint8_t YM_PAD = 0x1A;   // fill of the last data block

constexpr uint32_t kYmBlock0Len = 128;
constexpr uint32_t kYmBlockLen = 1024;
constexpr uint32_t kYmHeaderLen = 3;   // start byte, number, complement
constexpr uint32_t kYmPacketSize = kYmHeaderLen + kYmBlockLen + 2;
static_assert(kYmPacketSize == 1029);

constexpr uint32_t kYmMaxFileSize = 1024000000;   // larger announced files are refused
constexpr uint32_t kYmCalMaxSize = 500;           // largest calibration upload
// The calibration parser reads this much: the uploaded text, then zeros.
constexpr uint32_t kYmCalTextSize = 1024;

// 1: the next receive is a calibration upload; every receive clears it. Defined beside the
// main loop.
extern int calFileFlg;

// Results of ymodem_send and ymodem_receive.
constexpr int kYmOk = 0;
constexpr int kYmFailed = -1;

extern uint8_t packet_data[kYmPacketSize];
// The file being sent or received (the calibration import uses it too).
extern FIL FileObject;

// argv[1]: the card file to send, a path from the root (the first 29 characters count).
// Returns kYmOk once the receiver has acknowledged the whole file, else kYmFailed.
int ymodem_send(int argc, char* argv[]);
// Receives a batch into the card's root (or, with calFileFlg 1, one calibration file for the
// calibration parser). Arguments are ignored. Returns kYmOk when the batch ended normally,
// else kYmFailed. calFileFlg is 0 afterwards.
int ymodem_receive(int argc, char* argv[]);

// One block: 128 data bytes for block 0, 1024 for any other number.
void send_packet(const uint8_t* data, int block_no);
// Block 0 with the name and decimal size; a null name sends the empty end-of-batch block.
void send_packet0(const char* filename, uint32_t size);
// The open file's data blocks (none for an empty file, no block without file data); 0, or -1
// when a read or a block failed.
int send_data_packets(uint32_t file_size);
// CRC-16/XMODEM (polynomial 0x1021, initial 0).
uint16_t crc16(const uint8_t* buf, uint32_t count);
// Decimal text of val in a static buffer.
const char* u32_to_str(uint32_t val);
// Leading blanks skipped, then the decimal digits that follow (0 when none).
uint32_t str_to_u32(const char* str);

// The text of the last calibration upload as the parser was given it.
const uint8_t* ymodem_cal_text(void);

