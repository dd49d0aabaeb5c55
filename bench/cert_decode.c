/*
 * cert_decode.c: the NSS calls behind bench/cert_decode.py, as a plain C
 * program: decode N certificates of one subject with
 * CERT_DecodeDERCertificate (Certificate.decode), keeping every one alive,
 * and read each one's subject, issuer, serial number, validity, extensions
 * and public key, copying what pkwrap's objects copy (its reads of a
 * decoded certificate take no reference of their own).
 *
 *     cert_decode DER_FILE COUNT REPEAT
 *
 * DER_FILE holds the certificates one after another.  Prints the best time
 * per certificate in nanoseconds over REPEAT runs (REPEAT 0: one run, no
 * output, for instruction counting; -1: the input read and no run, what
 * the counting takes off).  Freeing the certificates is not timed.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <cert.h>
#include <keyhi.h>
#include <nss.h>
#include <secder.h>
#include <secoid.h>

/* CERT_DecodeDERCertificate under the name libnss3 exports. */
extern CERTCertificate *__CERT_DecodeDERCertificate(SECItem *der, PRBool copy, char *nickname);

static volatile unsigned long sink;

static void copy_item(const SECItem *item)
{
    unsigned char *copy = malloc(item->len ? item->len : 1);
    memcpy(copy, item->data, item->len);
    sink += copy[0];
    free(copy);
}

static void copy_name(const CERTName *name)
{
    /* a DN object: its own arena, and the name's arena with the copy */
    PLArenaPool *object_arena = PORT_NewArena(2048);
    PLArenaPool *arena = PORT_NewArena(2048);
    CERTName copy;
    memset(&copy, 0, sizeof copy);
    CERT_CopyName(arena, &copy, name);
    CERT_DestroyName(&copy);
    PORT_FreeArena(object_arena, PR_FALSE);
}

static void read_time(const SECItem *item)
{
    PRTime when = 0;
    if (item->type == siUTCTime)
        DER_UTCTimeToTime(&when, item);
    else
        DER_GeneralizedTimeToTime(&when, item);
    sink += (unsigned long)when;
}

static void read_public_key(CERTSubjectPublicKeyInfo *spki)
{
    SECAlgorithmID copy;
    memset(&copy, 0, sizeof copy);
    SECOID_CopyAlgorithmID(NULL, &copy, &spki->algorithm);
    copy_item(&spki->algorithm.algorithm);
    copy_item(&spki->algorithm.parameters);
    SECOID_DestroyAlgorithmID(&copy, PR_FALSE);
    SECKEYPublicKey *key = SECKEY_ExtractPublicKey(spki);
    if (key == NULL)
        return;
    if (key->keyType == rsaKey) {
        copy_item(&key->u.rsa.modulus);
        copy_item(&key->u.rsa.publicExponent);
    }
    SECKEY_DestroyPublicKey(key);
}

static CERTCertificate *decode_and_read(SECItem *der)
{
    CERTCertificate *cert = __CERT_DecodeDERCertificate(der, PR_TRUE, NULL);
    if (cert == NULL) {
        fprintf(stderr, "decode failed: %d\n", PORT_GetError());
        exit(1);
    }
    copy_name(&cert->subject);
    copy_name(&cert->issuer);
    unsigned long serial = 0;
    for (unsigned int i = 0; i < cert->serialNumber.len; i++)
        serial = serial << 8 | cert->serialNumber.data[i];
    sink += serial;
    read_time(&cert->validity.notBefore);
    read_time(&cert->validity.notAfter);
    for (CERTCertExtension **ext = cert->extensions; ext && *ext; ext++) {
        copy_item(&(*ext)->id);
        copy_item(&(*ext)->value);
    }
    read_public_key(&cert->subjectPublicKeyInfo);
    return cert;
}

static double now_ns(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e9 + ts.tv_nsec;
}

/* The length of the DER element at p (a SEQUENCE with a long-form length). */
static size_t element_length(const unsigned char *p)
{
    if (p[1] < 0x80)
        return 2 + p[1];
    size_t n = p[1] & 0x7f, len = 0;
    for (size_t i = 0; i < n; i++)
        len = len << 8 | p[2 + i];
    return 2 + n + len;
}

int main(int argc, char **argv)
{
    if (argc < 4) {
        fprintf(stderr, "usage: %s DER_FILE COUNT REPEAT\n", argv[0]);
        return 2;
    }
    FILE *f = fopen(argv[1], "rb");
    if (f == NULL) {
        perror(argv[1]);
        return 1;
    }
    fseek(f, 0, SEEK_END);
    long size = ftell(f);
    fseek(f, 0, SEEK_SET);
    unsigned char *buffer = malloc((size_t)size);
    if (fread(buffer, 1, (size_t)size, f) != (size_t)size) {
        fprintf(stderr, "short read\n");
        return 1;
    }
    fclose(f);
    long count = atol(argv[2]);
    int repeat = atoi(argv[3]);

    SECItem *ders = calloc((size_t)count, sizeof *ders);
    const unsigned char *p = buffer;
    for (long i = 0; i < count; i++) {
        if (p >= buffer + size) {
            fprintf(stderr, "%s holds fewer than %ld certificates\n", argv[1], count);
            return 1;
        }
        ders[i].type = siBuffer;
        ders[i].data = (unsigned char *)p;
        ders[i].len = (unsigned int)element_length(p);
        p += ders[i].len;
    }

    if (NSS_NoDB_Init(NULL) != SECSuccess) {
        fprintf(stderr, "NSS_NoDB_Init failed\n");
        return 1;
    }
    CERTCertificate **certs = calloc((size_t)count, sizeof *certs);
    double best = 1e300;
    for (int r = 0; r < (repeat > 0 ? repeat : repeat == 0); r++) {
        double start = now_ns();
        for (long i = 0; i < count; i++)
            certs[i] = decode_and_read(&ders[i]);
        double per = (now_ns() - start) / count;
        if (per < best)
            best = per;
        for (long i = 0; i < count; i++)
            CERT_DestroyCertificate(certs[i]);
    }
    if (repeat > 0)
        printf("%.1f\n", best);
    NSS_Shutdown();
    return 0;
}
