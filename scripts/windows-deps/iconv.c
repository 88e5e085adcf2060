/*
 * Converts text between two Windows code pages by way of UTF-16. iconv_open resolves both encoding
 * names to code page numbers and keeps the pair in a heap block that serves as the handle; iconv
 * only reads that block, and iconv_close frees it. Each conversion measures the wide text and then
 * the output, so validity and space are checked before the caller's buffer or pointers change.
 * Nothing carries over between calls, so input has to end on a whole character.
 */
#include "iconv.h"

#include <ctype.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

typedef struct {
    UINT from;
    UINT to;
} converter;

/* The Windows code page of an encoding name; case, '-' and '_' do not count. 0 when unknown. */
static UINT code_page(const char *name) {
    char key[32];
    size_t n = 0;
    /* Stops at 31 kept characters, leaving room for the terminator; the rest of a longer name is
       ignored. */
    for (; *name != '\0' && n + 1 < sizeof key; ++name)
        if (*name != '-' && *name != '_')
            key[n++] = (char)toupper((unsigned char)*name);
    key[n] = '\0';
    if (strcmp(key, "UTF8") == 0)
        return CP_UTF8;
    if (strcmp(key, "SJIS") == 0 || strcmp(key, "SHIFTJIS") == 0)
        return 932;
    if (strcmp(key, "BIG5") == 0)
        return 950;
    if (strcmp(key, "GB18030") == 0)
        return 54936;
    if (strcmp(key, "GBK") == 0 || strcmp(key, "GB2312") == 0)
        return 936;
    if (strcmp(key, "ASCII") == 0)
        return 20127;
    if (strncmp(key, "ISO8859", 7) == 0) {
        /* ISO 8859 parts as Windows numbers them; 11 is Thai's Windows code page. */
        static const UINT parts[17] = {0,     28591, 28592, 28593, 28594, 28595,
                                       28596, 28597, 28598, 28599, 0,     874,
                                       0,     28603, 0,     28605, 0};
        /* "ISO-8859-15" has become "ISO885915", so atoi reads 15 and the table gives 28605. A
           suffix that is not a number reads as 0 and counts as unknown. */
        const int part = atoi(key + 7);
        return part > 0 && part < 17 ? parts[part] : 0;
    }
    return 0;
}

iconv_t iconv_open(const char *tocode, const char *fromcode) {
    const UINT to = code_page(tocode);
    const UINT from = code_page(fromcode);
    converter *cd;
    if (to == 0 || from == 0 || !IsValidCodePage(to) || !IsValidCodePage(from)) {
        errno = EINVAL;
        return (iconv_t)-1;
    }
    cd = (converter *)malloc(sizeof *cd);
    if (cd == NULL) {
        errno = ENOMEM;
        return (iconv_t)-1;
    }
    cd->from = from;
    cd->to = to;
    return cd;
}

size_t iconv(iconv_t handle, char **inbuf, size_t *inbytesleft, char **outbuf,
             size_t *outbytesleft) {
    const converter *cd = (const converter *)handle;
    WCHAR *wide;
    int wide_len, out_len;
    if (inbuf == NULL || *inbuf == NULL || *inbytesleft == 0)
        return 0; /* no shift state to reset */
    /* The Windows calls take lengths as int, so a larger count would not survive the cast. */
    if (*inbytesleft > 0x7fffffff) {
        errno = E2BIG;
        return (size_t)-1;
    }
    /* With no buffer given, this call only measures; the flag makes malformed bytes fail instead
       of being replaced. */
    wide_len =
        MultiByteToWideChar(cd->from, MB_ERR_INVALID_CHARS, *inbuf, (int)*inbytesleft, NULL, 0);
    if (wide_len <= 0) {
        errno = EILSEQ;
        return (size_t)-1;
    }
    wide = (WCHAR *)malloc(sizeof(WCHAR) * (size_t)wide_len);
    if (wide == NULL) {
        errno = ENOMEM;
        return (size_t)-1;
    }
    MultiByteToWideChar(cd->from, MB_ERR_INVALID_CHARS, *inbuf, (int)*inbytesleft, wide, wide_len);
    {
        /* A character the target cannot hold is an error, as in iconv, not a '?'. */
        BOOL lossy = FALSE;
        const DWORD flags = cd->to == CP_UTF8 ? WC_ERR_INVALID_CHARS : 0;
        /* Windows fails the call if it gets this pointer for UTF-8 or GB18030; both can encode all
           of Unicode. */
        BOOL *lossy_p = cd->to == CP_UTF8 || cd->to == 54936 ? NULL : &lossy;
        out_len = WideCharToMultiByte(cd->to, flags, wide, wide_len, NULL, 0, NULL, lossy_p);
        if (out_len <= 0 || lossy) {
            free(wide);
            errno = EILSEQ;
            return (size_t)-1;
        }
        if ((size_t)out_len > *outbytesleft) {
            free(wide);
            errno = E2BIG;
            return (size_t)-1;
        }
        WideCharToMultiByte(cd->to, flags, wide, wide_len, *outbuf, out_len, NULL, NULL);
    }
    free(wide);
    *inbuf += *inbytesleft;
    *inbytesleft = 0;
    *outbuf += out_len;
    *outbytesleft -= (size_t)out_len;
    return 0;
}

int iconv_close(iconv_t cd) {
    free(cd);
    return 0;
}
