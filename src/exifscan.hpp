// The reader of EXIF blocks: the APP1 segment whose data begins with "Exif",
// a TIFF structure of tagged directories six bytes further on.
#pragma once

// Narrows the cursor (*buf, *bufsize) to the data of the first APP1 segment
// whose data begins with "Exif" and a NUL byte; 0 found, -1 not.
int exifscan(const unsigned char **buf, int *bufsize);

// The value text of the first entry, in walk order, whose tag carries the
// name `key`, or null.  `buf` points at the word "Exif" and `bufsize` bounds
// every read.  The text lives in a buffer of this module until the next
// value text is made; the caller may shorten it in place.
char *exifsearch(const char *key, const unsigned char *buf, int bufsize);

// Prints every entry of the block as name=value, a line each, with the Exif
// and Interoperability sub-directories between bracket lines.
void exifdump(const unsigned char *buf, int bufsize);

// The name of the i-th tag of the dictionary, in ascending tag order, or
// null past its end.
const char *exiftagname(int i);
