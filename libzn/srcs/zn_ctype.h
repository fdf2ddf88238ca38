#ifndef ZN_CTYPE_H
#define ZN_CTYPE_H

// libzn's own, for its parsers: white space and digits as isspace(3) and
// isdigit(3) give them in the POSIX locale, whatever the locale.

inline bool zn_is_space(char c)
{
	return c == ' ' || (c >= '\t' && c <= '\r');
}

inline bool zn_is_digit(char c)
{
	return c >= '0' && c <= '9';
}

#endif
