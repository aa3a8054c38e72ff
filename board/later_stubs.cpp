// Minimal bodies of routines whose own units are not in this build yet: the microSD file
// layer and the environment sensor. Each is filled in by its own unit later; until then they
// print nothing, store nothing and report "nothing there".
#include "file_viewer.h"
#include "i2c0.h"

// File layer.
const char* StringFromFresult(FRESULT fresult) { return "UNKNOWN ERROR CODE"; }
void error_store(const char* error_buff) {}
void init_uSDCard(void) {}
void viewFiles(void) {}

// Environment sensor.
int bme280_init(void) { return 1; }
int bme280_read_data(void) { return 0; }
float bme280_get_fTemperature(void) { return 0.0f; }
uint32_t bme280_get_uiHumidity(void) { return 0; }
float bme280_get_fPressure(void) { return 0.0f; }
int bme280_getValues(uint32_t* humid, float* tempr, float* pressr) {
  *humid = 0;
  *tempr = 0.0f;
  *pressr = 0.0f;
  return 0;
}
int bme280_ReadTempHumidity(float* Temp, float* Humi) {
  *Temp = -100.0f;
  *Humi = -1.0f;
  return 1;
}
float bme280_calc_dewpoint(float tempr, float humid) { return 0.0f; }
void bme280_test(void) {}
void bme280_soak_test(void) {}
