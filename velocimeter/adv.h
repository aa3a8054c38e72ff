// Velocimeter driver: an acoustic Doppler velocimeter (Vector type) on the velocimeter port
// (UART2, 115200 baud 8N1) through its binary protocol, the timed measurement that logs what it
// sends to five files on the card, and the operator's velocimeter menu.
//
// Routines return 0 on success and 1 on failure (the structure start gives the identifier or -1,
// an acknowledgement 0, 1 or 2). Every wait is bounded and feeds the watchdog: a structure whose
// bytes stop coming ends its read with "Bytes not available on port." and failure.
#pragma once
#include <cstdint>

#include "ff.h"

// ---- Records (field order as declared) --------------------------------------------------------

struct adv_clock {   // BCD as received
  uint8_t cSecond;
  uint8_t cMinute;
  uint8_t cHour;
  uint8_t cDay;
  uint8_t cMonth;
  uint8_t cYear;   // two digits
};

struct adv_userConfig {
  uint16_t T1, T2, T3, T4, T5;
  uint16_t NPings;
  uint16_t AvgInterval;   // 512 / sampling rate
  uint16_t NBeams;
  uint16_t TimCtrlReg;
  uint16_t CompassUpdRate, CoordSystem, NBins, BinLength, MeasInterval;
  char DeployName[6];     // not terminated
  uint16_t WrapMode;
  adv_clock clockDeploy;
  uint32_t DiagInterval;
  uint16_t Mode;
  uint16_t AdjSoundSpeed, NSampDiag, NBeamsCellDiag, NPingsDiag, ModeTest, AnaInAddr, SWVersion;
  uint8_t VelAdjTable[180];
  char Comments[180];
  uint16_t B1, AnaOutScale, CorrThresh, TiLag2;
  int8_t checksumFlag;    // 0 matched, 1 did not
};

struct adv_dataHeader {
  adv_clock timestamp;
  uint16_t NRecords;
  uint8_t Noise[4];
  uint8_t Correlation[4];
  int8_t checksumFlag;
};

struct adv_probeChkData {
  uint16_t Samples;
  uint16_t FirstSample;
  uint8_t Amp[3][300];   // beam-major
  int8_t checksumFlag;
};

struct adv_sysData {
  adv_clock timestamp;
  uint16_t Battery;      // 0.1 V
  uint16_t SoundSpeed;   // 0.1 m/s
  int16_t Heading, Pitch, Roll;   // 0.1 degree
  int16_t Temperature;   // 0.01 degree
  uint8_t Error;
  uint8_t Status;
  uint16_t AnaIn;
  int8_t checksumFlag;
};

struct adv_velocityData {
  uint8_t AnaIn2LSB;
  uint8_t Count;         // the instrument's record counter
  uint8_t PressureMSB;
  uint8_t AnaIn2MSB;
  uint16_t PressureLSW;
  uint16_t AnaIn1;
  int16_t Vel[3];
  uint8_t Amp[3];
  uint8_t Corr[3];
  int8_t checksumFlag;
};

// Structure identifiers and sizes in 16-bit words.
constexpr uint8_t kAdvSync = 0xA5;
constexpr uint8_t kAdvIdUserConfig = 0x00;
constexpr uint8_t kAdvIdVelocity = 0x10;
constexpr uint8_t kAdvIdSystem = 0x11;
constexpr uint8_t kAdvIdDataHeader = 0x12;
constexpr uint8_t kAdvIdProbeCheck = 0x07;
constexpr uint16_t kAdvWordsUserConfig = 256;
constexpr uint16_t kAdvWordsDataHeader = 21;
constexpr uint16_t kAdvWordsProbeCheck = 455;
constexpr uint16_t kAdvWordsSystem = 14;
constexpr uint16_t kAdvBytesVelocity = 24;
constexpr uint16_t kAdvChecksumSeed = 0xB58C;
// Mode text buffer of adv_getMode.
constexpr uint32_t kAdvModeTextSize = 42;

extern adv_userConfig _adv_config;
extern int adv_validUserConfig;

// ---- Protocol --------------------------------------------------------------------------------
void adv_init(void);
void adv_sendBreak(void);
int _adv_sendTwoCharCmd(const char* cmd);
int _adv_receiveAck(void);
int adv_flushPort(void);
int16_t _adv_twoBytes_to_int(uint8_t low, uint8_t high);
int16_t _adv_getTwoBytes(void);
int _adv_clockBytesToStruct(const uint8_t* wire, adv_clock* clock);
unsigned char _adv_BCDToChar(uint8_t bcd);
int adv_convertClock(const adv_clock* clock, uint32_t* time);
int _adv_sortIncomingDataStruct(int16_t* checksum);
int adv_getUserConfig(void);
int adv_getDatHeader(adv_dataHeader* header);
int adv_getProbeChkDat(adv_probeChkData* probe);
int adv_getSysData(adv_sysData* sys, int16_t checksum);
int adv_getVelData(adv_velocityData* vel, int16_t checksum);
int adv_getMode(char* text, int* mode);
int adv_getCurrClock(adv_clock* clock);
int adv_getBatt(int* millivolts);
int adv_powerDown(void);
int adv_open(void);
int adv_exitMeasMode(void);
int adv_exitMeasModeNoNarration(void);

// ---- Measurement run and its files -------------------------------------------------------------
// Longest run the menu accepts, minutes (a week).
constexpr double kAdvMaxMinutes = 7.0 * 24.0 * 60.0;
// Characters of a file suffix: at most five of letters, digits, '_' and '-'.
constexpr uint32_t kAdvSuffixMax = 5;
bool adv_suffix_ok(const char* suffix);
int adv_measure(double minutes, const char* suffix);
int adv_printSysDataHdr(FIL* file);
int adv_printClock(const adv_clock* clock, FIL* file);
int adv_printSysData(const adv_sysData* sys, FIL* file);
int adv_printVelDataHdr(FIL* file);
int adv_printVelData(const adv_velocityData* vel, FIL* file, int record);
int adv_printDatHeader(const adv_dataHeader* header, FIL* file);
int adv_printProbeChkDat(const adv_probeChkData* probe, FIL* file);

// ---- Menu and configuration dump ---------------------------------------------------------------
void adv_comm_test(void);
int adv_printUserConfig(FIL* file, int printFlg);
int adv_printVelDataHdr_wSNR(FIL* file);
int adv_printVelData_wSNR(const adv_velocityData* vel, const adv_dataHeader* header, FIL* file, int record);
