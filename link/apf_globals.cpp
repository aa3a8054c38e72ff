// Shared data of the float support: wavelength and coefficient tables, host log streams.
#include "link/apf.h"

int Zcoefs;
double ZeissCoefs[5];
double LambdaData[260];
int Ecoefs;
double** EcoefFile;
double** EcoefData;
double TcompCoefs[5];
double ZeroData[260];
HostFile* dat_file;
HostFile* err_file;
char logfname[64];
