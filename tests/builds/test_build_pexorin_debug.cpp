// The Pexorin debug build: its LEDs sit on PC6 (red) and PC7 (green) and the board has no card
// slot, so a card in the simulated slot is not seen.
#include <gtest/gtest.h>

#include "board_setup.h"
#include "driverlib.h"
#include "board/drivers/board_util.h"

namespace {

class PexorinDebug : public simtest::BroughtUpBoard {};

TEST_F(PexorinDebug, LedsOnPortCAndNoCardSlot) {
  int present = -1;
  uint8_t red = 0, green = 0, port_f = 0;
  run([&] {
    led_red_on();
    red = sim::gpio_level(GPIO_PORTC_BASE, GPIO_PIN_6);
    green = sim::gpio_level(GPIO_PORTC_BASE, GPIO_PIN_7);   // on since the pin map
    port_f = sim::gpio_level(GPIO_PORTF_BASE, GPIO_PIN_2 | GPIO_PIN_3);
    led_green_off();
    green &= ~sim::gpio_level(GPIO_PORTC_BASE, GPIO_PIN_7);
    present = uSD_present();
  });
  EXPECT_EQ(red, GPIO_PIN_6);
  EXPECT_EQ(green, GPIO_PIN_7);
  EXPECT_EQ(port_f, 0) << "the QAL3 LED lines stay untouched";
  EXPECT_EQ(present, 0);
}

}  // namespace
