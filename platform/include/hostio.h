// Text and files for the debugger host. On the board it reaches the debugger only while one is
// attached, else it is dropped; on the simulated board it lands under the board directory's
// host/ folder. It never reaches the console port or the card.
#pragma once
#include <cstdarg>
#include <cstddef>

struct HostFile;

int host_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
int host_vprintf(const char* fmt, va_list ap);
int host_putchar(int c);
HostFile* host_fopen(const char* name, const char* mode);
int host_fprintf(HostFile* f, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
char* host_fgets(char* buf, int size, HostFile* f);
size_t host_fwrite(const void* buf, size_t size, size_t count, HostFile* f);
int host_fclose(HostFile* f);
