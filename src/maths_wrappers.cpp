// Pass-through wrappers of libm's exp, log and pow.
//
// The library is linked with --wrap=log, so MKL's own logarithm calls land
// in __wrap_log; being exported, that name can be taken over by a host that
// defines it first. The wrappers reach libm through aliases bound at symbol
// version GLIBC_2.2.5: a versioned reference is left alone by --wrap (so
// __wrap_log does not call itself), and the library needs no newer libm.
#include "morvik2mkl.h"

extern "C" {

double morvik2mkl_libm_exp(double);
double morvik2mkl_libm_log(double);
double morvik2mkl_libm_pow(double, double);
__asm__(".symver morvik2mkl_libm_exp, exp@GLIBC_2.2.5");
__asm__(".symver morvik2mkl_libm_log, log@GLIBC_2.2.5");
__asm__(".symver morvik2mkl_libm_pow, pow@GLIBC_2.2.5");

double __wrap_exp(double x) { return morvik2mkl_libm_exp(x); }
double __wrap_log(double x) { return morvik2mkl_libm_log(x); }
double __wrap_pow(double x, double y) { return morvik2mkl_libm_pow(x, y); }

}  // extern "C"
