// Exception numbers (vector-table slots) of the TM4C123GH6PM.
#pragma once

#define FAULT_NMI 2
#define FAULT_HARD 3
#define FAULT_SYSTICK 15
// Slots below 16 belong to the processor itself; a peripheral's NVIC number is its slot less 16,
// so GPIOA is interrupt 0.
#define INT_GPIOA 16
#define INT_GPIOB 17
#define INT_GPIOC 18
#define INT_GPIOD 19
#define INT_GPIOE 20
#define INT_UART0 21
#define INT_UART1 22
#define INT_SSI0 23
#define INT_I2C0 24
#define INT_ADC0SS0 30
#define INT_ADC0SS3 33
#define INT_GPIOF 46
#define INT_UART2 49
#define INT_SSI1 50
#define INT_SSI2 73
#define INT_SSI3 74
#define INT_UART3 75
#define INT_UART4 76
#define INT_UART5 77
#define INT_UART6 78
#define INT_UART7 79
#define INT_HIBERNATE 59
// Vector-table length, slots 0 to 154, equal to g_pfnVectors' size.
#define NUM_INTERRUPTS 155
