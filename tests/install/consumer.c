/* Links the installed library and makes one call through it. */
#include <morvik2mkl.h>
#include <stdio.h>

int main(void) {
    const double a[] = {1, 2, 3, 4}, b[] = {1, 0, 0, 1};
    double c[4] = {0};
    int64_t r = _morvik2mkl_rmatrixgemmmkl(2, 2, 2, 1.0, a, 2, 0, b, 2, 0, 0.0, c, 2);
    printf("result %lld, c = %g %g %g %g\n", (long long)r, c[0], c[1], c[2], c[3]);
    return !(r == 1 && c[0] == 1 && c[1] == 2 && c[2] == 3 && c[3] == 4);
}
