// Shared data of the float support: the error-log stream and the profile-log name.
#include "link/apf.h"

HostFile* err_file;
char logfname[64];
