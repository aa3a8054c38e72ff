// A poll point for wait loops that watch a value changed by an interrupt handler (a tick
// counter, a ring index). On the chip it costs nothing; on the simulated board it lets virtual
// time run on and pending interrupts be taken. Every busy loop polls either this or a
// peripheral-library call.
#pragma once

void CPUPoll(void);
