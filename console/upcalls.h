// What the operator console calls above itself: the float link's status reports, which the
// Advanced Setup Menu prints after assigning the defaults. link/ supplies them.
#pragma once

void print_orvo_header(void);
void print_dura_header(void);
