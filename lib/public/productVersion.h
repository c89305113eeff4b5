/* productVersion.h --
 *    The one definition of the version and build number of everything
 *    this tree builds: the log's header line, the host's product record,
 *    the licence-agreement records and the programs' version output all
 *    take them from here.
 */
#ifndef PRODUCT_VERSION_H
#define PRODUCT_VERSION_H

#define PRODUCT_VERSION "1.0.3"
#define PRODUCT_BUILD_NUMBER 34682

#define PRODUCT_STRINGIFY_(x) #x
#define PRODUCT_STRINGIFY(x) PRODUCT_STRINGIFY_(x)

/* "34682", "build-34682" and "1.0.3 build-34682". */
#define PRODUCT_BUILD_NUMBER_TEXT PRODUCT_STRINGIFY(PRODUCT_BUILD_NUMBER)
#define PRODUCT_BUILD "build-" PRODUCT_BUILD_NUMBER_TEXT
#define PRODUCT_VERSION_BUILD PRODUCT_VERSION " " PRODUCT_BUILD

#endif
