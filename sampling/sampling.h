// Life cycle of the board: start-up, main dispatch, command mode, main menu and deployment.
#pragma once
#include <cstdint>

constexpr uint32_t kCommandModeIdleS = 100;   // command mode ends after this much silence
constexpr uint32_t kWakePromptS = 5;           // deployment wake prompt
constexpr uint32_t kWakePromptSlS = 6;        // wait for "sl" after "ss"
constexpr uint32_t kMinSleepAheadS = 2;       // sleep never wakes sooner than this

extern unsigned int deployDelay;
extern unsigned int databarFlg;
extern unsigned int barfSampleTime;
extern int ads1248noniso_flg;
extern uint32_t g_ui32SysClock;
extern int microSD_flg;

void init(void);
void exec_main_loop(uint32_t timeout);
void exec_main_menu(void);
void print_main_menu(void);

// Main-menu keys that only some builds have (the velocimeter build's "V"); the build's form
// supplies the table, empty in the main build.
struct MainMenuKey {
  char key;            // upper case; its lower case opens it too
  const char* line;    // the menu line
  void (*run)(void);
};
struct MainMenuKeys {
  const MainMenuKey* keys;
  uint32_t count;
};
extern const MainMenuKeys kBuildMenuKeys;
void eeprom_firmware_qa_check(void);
int deploy_start(void);
void deploy(int state, unsigned int wokebyserialFlg);
uint32_t compute_nextWakeUp(void);
uint32_t exec_command(uint32_t timeout);
void databarf_loop(void);
void get_data(void);
void state_dump(void);
int print_sampBuf(void);
void new_exec_main(int key);
