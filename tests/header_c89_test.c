/* The header in the oldest dialects it promises: built as C89 (with stdint.h)
   and, as header_cxx98_test, as C++98, both with -pedantic-errors, so that a
   construct newer than those fails the build. Run, it checks the inline
   result texts: one per result code, each distinct, and unknown codes named so. */
#include <stdio.h>
#include <string.h>

#include "tarnix.h"

#if TARNIX_VERSION != TARNIX_VERSION_MAJOR * 10000 + TARNIX_VERSION_MINOR * 100 + TARNIX_VERSION_PATCH
#error "TARNIX_VERSION does not combine the three version numbers"
#endif

int main(void) {
    static const int32_t codes[] = {DSC_OK,        DSC_EFAIL,      DSC_ETIMEOUT,   DSC_ESOCKET,
                                    DSC_ECANCELLED, DSC_EINVAL,     DSC_EFILE,      DSC_ESTATUS254,
                                    DSC_ESTATUS252, DSC_ENOSESSION, DSC_ENOMEM,     DSC_ENOCHANNEL};
    static const int32_t unknown[] = {0, -8, -13, 2, 0x7fffffff};
    const size_t count = sizeof codes / sizeof codes[0];
    size_t i, j;
    int failures = 0;
    for (i = 0; i < count; ++i) {
        const char *text = tarnix_result_text(codes[i]);
        if (strcmp(text, "unknown result") == 0 || text[0] == '\0') {
            printf("result %ld has no text\n", (long)codes[i]);
            ++failures;
        }
        for (j = 0; j < i; ++j) {
            if (strcmp(text, tarnix_result_text(codes[j])) == 0) {
                printf("results %ld and %ld share the text \"%s\"\n", (long)codes[j], (long)codes[i], text);
                ++failures;
            }
        }
    }
    for (i = 0; i < sizeof unknown / sizeof unknown[0]; ++i) {
        if (strcmp(tarnix_result_text(unknown[i]), "unknown result") != 0) {
            printf("%ld is no result code but reads \"%s\"\n", (long)unknown[i], tarnix_result_text(unknown[i]));
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}
