/* The part of iconv that zbar's QR text decoding uses, for MinGW, which has none: conversions
   between the code pages Windows knows, through UTF-16. Built into zbar's library by
   scripts/windows-deps.sh. */
#ifndef ZAZIROV_ICONV_H
#define ZAZIROV_ICONV_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void *iconv_t;

/* (iconv_t)-1 with errno EINVAL for an encoding it does not know. */
iconv_t iconv_open(const char *tocode, const char *fromcode);
/* Converts all of the input or nothing: (size_t)-1 with errno EILSEQ for input that is not valid
   in its encoding (or has no form in the target), E2BIG when the output does not fit. */
size_t iconv(iconv_t cd, char **inbuf, size_t *inbytesleft, char **outbuf, size_t *outbytesleft);
int iconv_close(iconv_t cd);

#ifdef __cplusplus
}
#endif

#endif
