// On-chip 12-bit ADC (sample sequencers).
#pragma once
#include <cstdint>

#define ADC_TRIGGER_PROCESSOR 0x0u
// Channels use the low four bits and the flags the bits above, so a step's setting is an OR:
// channel 3 as the last step, signalling completion, is 0x03 | 0x40 | 0x20 = 0x63.
#define ADC_CTL_CH0 0x00u
#define ADC_CTL_CH1 0x01u
#define ADC_CTL_CH2 0x02u
#define ADC_CTL_CH3 0x03u
#define ADC_CTL_CH4 0x04u
#define ADC_CTL_CH5 0x05u
#define ADC_CTL_CH6 0x06u
#define ADC_CTL_CH7 0x07u
#define ADC_CTL_CH8 0x08u
#define ADC_CTL_CH9 0x09u
#define ADC_CTL_CH10 0x0Au
#define ADC_CTL_CH11 0x0Bu
#define ADC_CTL_IE 0x40u
#define ADC_CTL_END 0x20u
#define ADC_CTL_TS 0x80u   // internal temperature sensor

void ADCSequenceConfigure(uint32_t ui32Base, uint32_t ui32SequenceNum, uint32_t ui32Trigger, uint32_t ui32Priority);
void ADCSequenceStepConfigure(uint32_t ui32Base, uint32_t ui32SequenceNum, uint32_t ui32Step, uint32_t ui32Config);
void ADCSequenceEnable(uint32_t ui32Base, uint32_t ui32SequenceNum);
void ADCSequenceDisable(uint32_t ui32Base, uint32_t ui32SequenceNum);
void ADCProcessorTrigger(uint32_t ui32Base, uint32_t ui32SequenceNum);
// With bMasked false this gives the raw status, which a polling caller can watch without enabling
// the interrupt.
uint32_t ADCIntStatus(uint32_t ui32Base, uint32_t ui32SequenceNum, bool bMasked);
void ADCIntClear(uint32_t ui32Base, uint32_t ui32SequenceNum);
// Copies the samples waiting and returns their count; the buffer needs room for the whole
// sequence.
int32_t ADCSequenceDataGet(uint32_t ui32Base, uint32_t ui32SequenceNum, uint32_t* pui32Buffer);
void ADCHardwareOversampleConfigure(uint32_t ui32Base, uint32_t ui32Factor);
