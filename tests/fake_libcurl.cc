// A stand-in for libcurl that has only its first entry point, for testing
// what the tool does when the library it opens lacks the others.

extern "C" int curl_global_init(long) { return 0; }
