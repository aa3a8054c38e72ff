// I2C master.
#pragma once
#include <cstdint>

// I2CMasterControl commands, as the I2CMCS register's STOP/START/RUN/ACK bits.
#define I2C_MASTER_CMD_SINGLE_SEND 0x07u
// STOP, START and RUN in one write, the same as the single send; the direction comes from bReceive
// in I2CMasterSlaveAddrSet.
#define I2C_MASTER_CMD_SINGLE_RECEIVE 0x07u
#define I2C_MASTER_CMD_BURST_SEND_START 0x03u
#define I2C_MASTER_CMD_BURST_SEND_CONT 0x01u
#define I2C_MASTER_CMD_BURST_SEND_FINISH 0x05u
#define I2C_MASTER_CMD_BURST_SEND_ERROR_STOP 0x04u
// 0x0B is ACK | START | RUN: the first byte is acknowledged so that the slave goes on sending.
#define I2C_MASTER_CMD_BURST_RECEIVE_START 0x0Bu
#define I2C_MASTER_CMD_BURST_RECEIVE_CONT 0x09u
// STOP | RUN with ACK left out, because the master must not acknowledge the last byte it wants.
#define I2C_MASTER_CMD_BURST_RECEIVE_FINISH 0x05u
#define I2C_MASTER_CMD_BURST_RECEIVE_ERROR_STOP 0x04u

#define I2C_MASTER_ERR_NONE 0x00u
// Each error has its own bit, so test with a mask.
#define I2C_MASTER_ERR_ADDR_ACK 0x04u
#define I2C_MASTER_ERR_DATA_ACK 0x08u
#define I2C_MASTER_ERR_ARB_LOST 0x10u

void I2CMasterInitExpClk(uint32_t ui32Base, uint32_t ui32I2CClk, bool bFast);
void I2CMasterEnable(uint32_t ui32Base);
void I2CMasterDisable(uint32_t ui32Base);
// bReceive: true for a read from the slave.
void I2CMasterSlaveAddrSet(uint32_t ui32Base, uint8_t ui8SlaveAddr, bool bReceive);
void I2CMasterDataPut(uint32_t ui32Base, uint8_t ui8Data);
uint32_t I2CMasterDataGet(uint32_t ui32Base);
void I2CMasterControl(uint32_t ui32Base, uint32_t ui32Cmd);
bool I2CMasterBusy(uint32_t ui32Base);
bool I2CMasterBusBusy(uint32_t ui32Base);
uint32_t I2CMasterErr(uint32_t ui32Base);
