// Register offsets and bits of the TM4C123GH6PM, named as the data sheet names them. Only what
// the backend uses.
#pragma once
#include <cstdint>

// Gives the drivers volatile references to hardware registers, so each load and store written in
// the source reaches the bus, in order. Core, system control, hibernation and EEPROM names are
// complete addresses, while GPIO, UART, SSI, I2C and ADC names are offsets that the caller adds to
// a port's base. Names ending in _M are masks already in position, and names ending in _S are
// shift counts. A compound assignment through the reference is a separate read and write, so an
// interrupt that changes the same register in between loses its change.
inline volatile uint32_t& reg(uint32_t addr) { return *reinterpret_cast<volatile uint32_t*>(addr); }
// Byte access suits registers packed one byte per entry, such as kNVIC_PRI0, since one entry can
// be stored without rewriting its three neighbours.
inline volatile uint8_t& reg8(uint32_t addr) { return *reinterpret_cast<volatile uint8_t*>(addr); }

// ---- Cortex-M4 system control space ----------------------------------------------------------
constexpr uint32_t kSTCTRL = 0xE000E010u;
// The counter runs from this value down through 0, so a period of N clocks needs N - 1 here, in 24
// bits.
constexpr uint32_t kSTRELOAD = 0xE000E014u;
constexpr uint32_t kSTCURRENT = 0xE000E018u;
constexpr uint32_t kSTCTRL_ENABLE = 1u << 0;
constexpr uint32_t kSTCTRL_INTEN = 1u << 1;
constexpr uint32_t kSTCTRL_CLK_SRC = 1u << 2;   // processor clock

constexpr uint32_t kNVIC_EN0 = 0xE000E100u;     // EN0..EN4, one bit per interrupt
// Writing 1 disables an interrupt and 0 does nothing, but reads return the enabled set. A
// read-modify-write would therefore disable every enabled interrupt in the word, so store the
// single bit.
constexpr uint32_t kNVIC_DIS0 = 0xE000E180u;
constexpr uint32_t kNVIC_PRI0 = 0xE000E400u;    // one byte per interrupt
// Exception n sits at this address + n - 4; SysTick, number 15, is at 0xE000ED23.
constexpr uint32_t kSYSPRI1 = 0xE000ED18u;      // one byte per system exception from number 4
constexpr uint32_t kSYSHNDCTRL = 0xE000ED24u;
constexpr uint32_t kSYSHNDCTRL_MEM = 1u << 16;
constexpr uint32_t kSYSHNDCTRL_BUS = 1u << 17;
constexpr uint32_t kSYSHNDCTRL_USAGE = 1u << 18;
constexpr uint32_t kAPINT = 0xE000ED0Cu;
// A write without this key in the upper half is ignored. The key reads back as a different value,
// so it must be supplied in the same store as the request, as SysCtlReset does.
constexpr uint32_t kAPINT_VECTKEY = 0x05FA0000u;
constexpr uint32_t kAPINT_SYSRESETREQ = 1u << 2;

constexpr uint32_t kCPACR = 0xE000ED88u;
constexpr uint32_t kCPACR_CP10_CP11_FULL = 0xFu << 20;
constexpr uint32_t kFPCCR = 0xE000EF34u;
constexpr uint32_t kFPCCR_ASPEN = 1u << 31;
constexpr uint32_t kFPCCR_LSPEN = 1u << 30;

constexpr uint32_t kDHCSR = 0xE000EDF0u;
constexpr uint32_t kDHCSR_C_DEBUGEN = 1u << 0;

// ---- System control -------------------------------------------------------------------------
constexpr uint32_t kSYSCTL = 0x400FE000u;
constexpr uint32_t kSYSCTL_RIS = kSYSCTL + 0x050u;
constexpr uint32_t kSYSCTL_RIS_PLLLRIS = 1u << 6;
constexpr uint32_t kSYSCTL_RIS_MOSCPUPRIS = 1u << 8;
// Writing 1 clears the event shown at the same bit of RIS. SysCtlClockSet does so before starting
// the main oscillator, so its poll cannot end on an earlier power-up event.
constexpr uint32_t kSYSCTL_MISC = kSYSCTL + 0x058u;
constexpr uint32_t kSYSCTL_RCC = kSYSCTL + 0x060u;
constexpr uint32_t kSYSCTL_RCC2 = kSYSCTL + 0x070u;
constexpr uint32_t kSYSCTL_PLLSTAT = kSYSCTL + 0x168u;
constexpr uint32_t kSYSCTL_PLLSTAT_LOCK = 1u << 0;
constexpr uint32_t kRCC_MOSCDIS = 1u << 0;
constexpr uint32_t kRCC_OSCSRC_M = 3u << 4;
constexpr uint32_t kRCC_OSCSRC_S = 4;
constexpr uint32_t kRCC_XTAL_M = 0x1Fu << 6;
constexpr uint32_t kRCC_XTAL_S = 6;
// Set, the system clock comes straight from the oscillator; clear, from the PLL. SysCtlClockSet
// therefore clears it last, after waiting for lock.
constexpr uint32_t kRCC_BYPASS = 1u << 11;
constexpr uint32_t kRCC_PWRDN = 1u << 13;
constexpr uint32_t kRCC_USESYSDIV = 1u << 22;
// Holds the divisor minus one: with the 200 MHz PLL output, a field of 3 gives 50 MHz. It counts
// only while USESYSDIV is set.
constexpr uint32_t kRCC_SYSDIV_M = 0xFu << 23;
constexpr uint32_t kRCC_SYSDIV_S = 23;
// While set, RCC2 fields override those in RCC. SysCtlClockSet clears it first because it and
// SysCtlClockGet work with the RCC fields.
constexpr uint32_t kRCC2_USERCC2 = 1u << 31;
// Peripheral blocks: run-mode clock gating, software reset, ready and present registers, each
// at the same offset within its group.
constexpr uint32_t kSYSCTL_PP = kSYSCTL + 0x300u;
constexpr uint32_t kSYSCTL_SR = kSYSCTL + 0x500u;
// A peripheral id carries the offset in bits 15:8 and the bit number in bits 4:0, so an id of
// 0x1803 selects bit 3 at kSYSCTL_RCGC + 0x18, and the same place in PR and PP.
constexpr uint32_t kSYSCTL_RCGC = kSYSCTL + 0x600u;
constexpr uint32_t kSYSCTL_PR = kSYSCTL + 0xA00u;
constexpr uint32_t kSYSCTL_OFFSET_EEPROM = 0x58u;

// ---- GPIO (APB apertures) --------------------------------------------------------------------
constexpr uint32_t kGPIO_DATA = 0x000u;   // address bits 9:2 mask the pins accessed
constexpr uint32_t kGPIO_DIR = 0x400u;
constexpr uint32_t kGPIO_AFSEL = 0x420u;
constexpr uint32_t kGPIO_DR2R = 0x500u;
constexpr uint32_t kGPIO_DR4R = 0x504u;
constexpr uint32_t kGPIO_DR8R = 0x508u;
constexpr uint32_t kGPIO_ODR = 0x50Cu;
constexpr uint32_t kGPIO_PUR = 0x510u;
constexpr uint32_t kGPIO_PDR = 0x514u;
constexpr uint32_t kGPIO_DEN = 0x51Cu;
constexpr uint32_t kGPIO_LOCK = 0x520u;
constexpr uint32_t kGPIO_CR = 0x524u;
constexpr uint32_t kGPIO_AMSEL = 0x528u;
// Four bits per pin instead of one: pin 5 uses bits 23:20.
constexpr uint32_t kGPIO_PCTL = 0x52Cu;

// ---- UART ------------------------------------------------------------------------------------
constexpr uint32_t kUART_DR = 0x000u;
constexpr uint32_t kUART_FR = 0x018u;
constexpr uint32_t kUART_FR_BUSY = 1u << 3;
constexpr uint32_t kUART_FR_RXFE = 1u << 4;
constexpr uint32_t kUART_FR_TXFF = 1u << 5;
constexpr uint32_t kUART_IBRD = 0x024u;
// Fraction of the divisor in 64ths. At 50 MHz and 115200 baud the rounded divisor is 1736/64, so
// IBRD gets 27 and this gets 8.
constexpr uint32_t kUART_FBRD = 0x028u;
constexpr uint32_t kUART_LCRH = 0x02Cu;
constexpr uint32_t kUART_LCRH_FEN = 1u << 4;
// Leaves out FEN, so configuring a port drops the FIFO bit until UARTEnable sets it again.
constexpr uint32_t kUART_LCRH_CONFIG_M = 0xEEu;   // SPS, WLEN, STP2, EPS, PEN
constexpr uint32_t kUART_CTL = 0x030u;
constexpr uint32_t kUART_CTL_UARTEN = 1u << 0;
constexpr uint32_t kUART_CTL_HSE = 1u << 5;
constexpr uint32_t kUART_CTL_TXE = 1u << 8;
constexpr uint32_t kUART_CTL_RXE = 1u << 9;
constexpr uint32_t kUART_IFLS = 0x034u;
constexpr uint32_t kUART_IM = 0x038u;
constexpr uint32_t kUART_RIS = 0x03Cu;
constexpr uint32_t kUART_MIS = 0x040u;
constexpr uint32_t kUART_ICR = 0x044u;
constexpr uint32_t kUART_CC = 0xFC8u;

// ---- SSI -------------------------------------------------------------------------------------
constexpr uint32_t kSSI_CR0 = 0x000u;
constexpr uint32_t kSSI_CR0_SCR_S = 8;
constexpr uint32_t kSSI_CR0_SPO_S = 6;   // SPO bit 6, SPH bit 7
constexpr uint32_t kSSI_CR1 = 0x004u;
constexpr uint32_t kSSI_CR1_SSE = 1u << 1;
constexpr uint32_t kSSI_CR1_MS = 1u << 2;
constexpr uint32_t kSSI_DR = 0x008u;
constexpr uint32_t kSSI_SR = 0x00Cu;
constexpr uint32_t kSSI_SR_TNF = 1u << 1;
constexpr uint32_t kSSI_SR_RNE = 1u << 2;
constexpr uint32_t kSSI_SR_BSY = 1u << 4;
// Even prescaler. For 400 kHz from 50 MHz the ratio is 125; prescaler 2 needs 63 steps, SCR
// becomes 62, and the line runs at about 396.8 kHz.
constexpr uint32_t kSSI_CPSR = 0x010u;

// ---- I2C master ------------------------------------------------------------------------------
constexpr uint32_t kI2C_MSA = 0x000u;
// Reads give status while writes issue a command, so a read-modify-write would turn status bits
// into command bits.
constexpr uint32_t kI2C_MCS = 0x004u;
constexpr uint32_t kI2C_MCS_BUSY = 1u << 0;
constexpr uint32_t kI2C_MCS_ERROR = 1u << 1;
// Set when the address was not acknowledged; DATACK likewise reports a missing acknowledge for
// data.
constexpr uint32_t kI2C_MCS_ADRACK = 1u << 2;
constexpr uint32_t kI2C_MCS_DATACK = 1u << 3;
constexpr uint32_t kI2C_MCS_ARBLST = 1u << 4;
constexpr uint32_t kI2C_MCS_BUSBSY = 1u << 6;
constexpr uint32_t kI2C_MDR = 0x008u;
// Holds the timer period minus one. 50 MHz at 100 kHz gives 50000000 / (20 * 100000) = 25, stored
// as 24.
constexpr uint32_t kI2C_MTPR = 0x00Cu;
constexpr uint32_t kI2C_MCR = 0x020u;
constexpr uint32_t kI2C_MCR_MFE = 1u << 4;

// ---- ADC -------------------------------------------------------------------------------------
constexpr uint32_t kADC_ACTSS = 0x000u;
constexpr uint32_t kADC_RIS = 0x004u;
constexpr uint32_t kADC_ISC = 0x00Cu;
constexpr uint32_t kADC_EMUX = 0x014u;
constexpr uint32_t kADC_SSPRI = 0x020u;
constexpr uint32_t kADC_PSSI = 0x028u;
constexpr uint32_t kADC_SAC = 0x030u;
constexpr uint32_t kADC_SSMUX0 = 0x040u;   // sequencer n at + 0x20 * n
constexpr uint32_t kADC_SSCTL0 = 0x044u;
constexpr uint32_t kADC_SSFIFO0 = 0x048u;
constexpr uint32_t kADC_SSFSTAT0 = 0x04Cu;
// Sequencer 3's FIFO is thus at 0x048 + 3 * 0x020 = 0x0A8.
constexpr uint32_t kADC_SS_STRIDE = 0x020u;
constexpr uint32_t kADC_SSFSTAT_EMPTY = 1u << 8;

// ---- Hibernation module ----------------------------------------------------------------------
constexpr uint32_t kHIB = 0x400FC000u;
constexpr uint32_t kHIB_RTCC = kHIB + 0x000u;
constexpr uint32_t kHIB_RTCM0 = kHIB + 0x004u;
constexpr uint32_t kHIB_RTCLD = kHIB + 0x00Cu;
constexpr uint32_t kHIB_CTL = kHIB + 0x010u;
constexpr uint32_t kHIB_IM = kHIB + 0x014u;
constexpr uint32_t kHIB_RIS = kHIB + 0x018u;
constexpr uint32_t kHIB_MIS = kHIB + 0x01Cu;
constexpr uint32_t kHIB_IC = kHIB + 0x020u;
constexpr uint32_t kHIB_RTCT = kHIB + 0x024u;
// The low 15 bits count 1/32768 s, so 16384 is half a second.
constexpr uint32_t kHIB_RTCSS = kHIB + 0x028u;
constexpr uint32_t kHIB_DATA = kHIB + 0x030u;   // 16 words
constexpr uint32_t kHIB_CTL_RTCEN = 1u << 0;
constexpr uint32_t kHIB_CTL_HIBREQ = 1u << 1;
constexpr uint32_t kHIB_CTL_RTCWEN = 1u << 3;
constexpr uint32_t kHIB_CTL_PINWEN = 1u << 4;
constexpr uint32_t kHIB_CTL_CLK32EN = 1u << 6;
constexpr uint32_t kHIB_CTL_VDD3ON = 1u << 8;
constexpr uint32_t kHIB_CTL_BATWKEN = 1u << 9;
constexpr uint32_t kHIB_CTL_OSCBYP = 1u << 16;
constexpr uint32_t kHIB_CTL_OSCDRV = 1u << 17;
// A status bit, which ctl_update masks out of the value it writes back.
constexpr uint32_t kHIB_CTL_WRC = 1u << 31;

// ---- EEPROM ----------------------------------------------------------------------------------
constexpr uint32_t kEE = 0x400AF000u;
constexpr uint32_t kEE_EESIZE = kEE + 0x000u;
constexpr uint32_t kEE_EEBLOCK = kEE + 0x004u;
constexpr uint32_t kEE_EEOFFSET = kEE + 0x008u;
constexpr uint32_t kEE_EERDWRINC = kEE + 0x014u;
constexpr uint32_t kEE_EEDONE = kEE + 0x018u;
constexpr uint32_t kEE_EESUPP = kEE + 0x01Cu;
constexpr uint32_t kEE_EESIZE_WORDCNT_M = 0xFFFFu;
constexpr uint32_t kEE_EEDONE_WORKING = 1u << 0;
constexpr uint32_t kEE_EESUPP_ERETRY = 1u << 2;
constexpr uint32_t kEE_EESUPP_PRETRY = 1u << 3;
// Splits a word index into EEBLOCK and EEOFFSET: word 37 is block 2, offset 5.
constexpr uint32_t kEE_WORDS_PER_BLOCK = 16;
