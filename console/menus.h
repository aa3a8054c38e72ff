// Operator menus on the console port. The life cycle and the deployment wake prompt call them
// through sampling/upcalls.h, which declares them.
#pragma once
#include "sampling/upcalls.h"
