// UV spectrometer and lamp of the nitrate instrument.
//
// The spectrometer sits on the auxiliary port (UART3, 115200 8N1) with two handshake lines: RTS,
// an output on PD7, and CTS, an input on PD6. Its supply, the lamp supply, the lamp's D, W and
// shutter outputs and the RS-232 transceiver enable are expander port-0 outputs (kPcalSpecPwr,
// kPcalLampPwr, kPcalLampD, kPcalLampW, kPcalLampShutter, kPcalSpecRs232En in i2c0.h).
//
// Commands are ASCII ending in CR: "E5", "R<count>", "I<period>", "S" (start a scan), "g" (send
// the pixels), "V" (version). E5, R and V answer a line ended by CR; S and g answer on CTS.
// Power-up: after the supply comes on CTS goes low, then high again (each within 500 ms).
// Pixel read (after "g" and CTS low): 256 16-bit words, high byte first, one byte per RTS pulse
// (RTS low requests a byte, RTS high acknowledges it). The first word is stored at index 255,
// the last at 0; index 255 is then set to 0.
//
// Results: 1 done; -1 not powered / bad argument; -2 a handshake or data time-out (logged
// through LogErrorMsg with -201 power-up, -202 lamp, -206 scan handshake, -208 data).
// The float record (apf) carries the power flags orvo_spec_pwr and orvo_lamp_pwr.
#pragma once
#include <cstdint>

#include "hostio.h"

constexpr int kScanDark = 0;   // scan line letter "D"
constexpr int kScanLamp = 1;   // "S"
constexpr uint32_t kQemBaud = 115200;
constexpr uint32_t kQemReplyLen = 128;   // command reply lines, terminator and NUL included

// A scan's destination: nothing (console debug copy only), a host file, or the console plus the
// host's standard output.
struct ScanOut {
  HostFile* file;   // nullptr: no file
  bool console;     // the line also goes to the console and to the host's standard output
};
inline constexpr ScanOut kScanToNowhere{nullptr, false};
inline constexpr ScanOut kScanToStdout{nullptr, true};

extern int qemDbgFlg;              // 1: debug lines of the spectrometer and nitrate code
extern uint16_t SpecData[256];     // last lamp spectrum
extern uint16_t DarkData[256];     // last dark spectrum
extern double FitData[10];         // fit results
extern float DataMean;             // statistics of the last full scan (or of the lamp warm-up)
extern float DataStdDev;
extern float sysTemperature;       // printed in the scan line; nothing measures it (0.00)

// ---- Port and handshake ---------------------------------------------------------------------------
void qem_uart_init(unsigned long qem_baud);
void qem_open(void);
void qem_close(void);
// The spectrometer's RS-232 transceiver (expander bit 6); the build's form: switched in most
// builds, never switched in the Trelvaan build.
int qem_enable_rs232_xcvr(unsigned state);
// Read-modify-write of the expander's port-0 shadow, then the whole byte.
void qem_port0_bits(uint8_t mask, bool on);
int qem_set_rts(unsigned state);
uint32_t qem_get_cts(void);
// Polls CTS until it equals state (returns state) or timeout ms passed (-2); -1 for a state
// other than 0 or 1.
int qem_wait_cts(int state, uint32_t timeout);
void qem_tx_str(const char* text);
uint32_t qem_rx_byte_timeout(uint32_t timeout_ms);   // 0x100 on a time-out
// Reads up to and including termChar into buf (at most size - 1 bytes, always terminated).
// Returns the bytes stored plus one, or -1 when a byte did not come within timeout_msec.
int qem_rx_str(unsigned char* buf, uint32_t size, int termChar, uint32_t timeout_msec);
int qem_tx_buf(const unsigned char* text, uint32_t len);
int qem_tx_buf_size(void);
int qem_rx_buf_size(void);
unsigned char qem_getc(void);

// ---- Spectrometer and lamp ------------------------------------------------------------------------
int qem_specPwrOn(void);
int qem_specPwrOff(void);
// Full scan with statistics and a scan line; scan_num 0 sets the instrument up without scanning.
int qem_scanSpectra(ScanOut out, int scan_num, uint16_t* Data, int ScanType);
// Short scan without statistics (the lamp warm-up's).
int qem_singleScanSpectra(uint32_t scan_period, uint16_t* Data);
int qem_lampPwrOn(void);
int qem_lampPwrOnUsingSpec(uint16_t* Data, int ShowRef);
int qem_lampPwrOff(void);
int qem_bake(uint32_t bakeTimeSec);
int qem_check_qemDig_version(void);
void qem_dev_test(int testNum);
void qem_test_menu(void);
void LampOpenShutter(void);
void LampCloseShutter(void);
int RefPwrOn(void);
int RefPwrOff(void);
int log_write_errorMsg(const char* ebuf, int errorCode, uint32_t enableFlg);
float qem_calc_NO3(void);

// ---- Nitrate sample ---------------------------------------------------------------------------------
// Dark scan, lamp warm-up, UV scan, power-down, fit and the nitrate record ("0xFFFF,A,..."), kept
// in the FRAM reply buffer; txFlg 1 also writes it on the console. 0 done, -1 failed.
// Whether the record goes to the console (the build's form: the debug switch or txFlg in most
// builds; the Trelvaan build takes no console flag and writes it only when debugging).
bool orvo_record_on_console(int txFlg);
int qem_takeOrvoSample(float* atime, uint32_t CTD_Time, float CTD_Temp, float CTD_Salinity,
                       float CTD_Depth, int txFlg);
