// 24-bit converter (ADS1248) of the isolated pH front end on SSI3, and the ADG1609 input
// multiplexer behind its general-purpose pins. Foreground only.
//
// Calling order of every user: openADS1248_iso; delay_msec(100); ADS1248_gpio_init; then per
// reading optionally ADS1248_gpio_ADG1609_mux or ADS1248_gpio3, 10 ms settling, pollADS1248_iso;
// finally closeADS1248_iso. Power is removed at close, so the pins are set up after every open.
#pragma once
#include <cstdint>

// One code step at gain 1: 2.048 V / 2^23.
constexpr float kAds1248VoltsPerCode = 2.4414066e-07f;
// Conversions one reading averages at most.
constexpr int kAds1248MaxTrials = 120;

// Converter registers and commands used by the driver.
constexpr uint8_t ADS1248_REG_MUX0 = 0x00;
constexpr uint8_t ADS1248_REG_VBIAS = 0x01;
constexpr uint8_t ADS1248_REG_MUX1 = 0x02;
constexpr uint8_t ADS1248_REG_SYS0 = 0x03;
constexpr uint8_t ADS1248_REG_GPIOCFG = 0x0C;
constexpr uint8_t ADS1248_REG_GPIODIR = 0x0D;
constexpr uint8_t ADS1248_REG_GPIODAT = 0x0E;
constexpr uint8_t ADS1248_CMD_WREG = 0x40;
constexpr uint8_t ADS1248_CMD_NOP = 0xFF;
// Internal 2.048 V reference always on and selected, normal operation.
constexpr uint8_t ADS1248_MUX1_INTREF = 0x30;

// Supply on, reset pulse, SSI3 open (mode 1, 1 MHz, 8 bits), 20 ms.
void openADS1248_iso(void);
// SSI3 closed, its lines parked low, supply off.
void closeADS1248_iso(void);
// GPIO0..3 general-purpose outputs, all low.
void ADS1248_gpio_init(void);
// ADG1609 channel 0..3 through GPIO0..2 (GPIO3 cleared); a larger value selects 3 after a message.
void ADS1248_gpio_ADG1609_mux(uint32_t chan);
// Bias-battery polarity line: 1 sets GPIO3 alone, anything else clears all four pins.
void ADS1248_gpio3(uint32_t state);
void ADS1248_gpio2(uint32_t state);
void ADS1248_gpio0(uint32_t state);
// SYS0 byte (gain code << 4 | rate code); unknown values fall back to gain 1 / 5 SPS.
uint8_t ADS1248_gain_sps(int gain, int sps);
// Mean input voltage of `trials` conversions of inputs pos_chan - neg_chan (0..7); their
// population standard deviation goes to sys_samp.AD24_std.
float pollADS1248_iso(int pos_chan, int neg_chan, int trials, int gain, int sps);
// Bench routine: toggles GPIO2 and GPIO3 in 1 ms steps until the board is reset.
[[noreturn]] void ADS1248_gpio_test(void);

// Readings since openADS1248_iso that got not one conversion: the converter did not answer
// (its data-ready line never fell), and each such reading is 0.
uint32_t ADS1248_unanswered_readings(void);

// Data-ready wait of one conversion: generous against the conversion time of the rate, so a
// front end that never answers (supply fault, converter gone) cannot hold the board forever.
uint32_t ADS1248_ready_limit_ms(int sps);

// The non-isolated converter is not fitted on this board: empty operations.
float pollADS1248_noniso(int channel1, int channel2, int trials);
void openADS1248_noniso(void);
void closeADS1248_noniso(void);
void ADS1248_noniso_set_mode_SDATAC(void);
int32_t ADS1248GetValue_noniso(void);
void ADS1248ChangeChannel_noniso(int channel1, int channel2);
