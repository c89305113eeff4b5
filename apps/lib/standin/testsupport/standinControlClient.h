/* standinControlClient.h --
 *    For tests of any module: one line to a stand-in's control channel
 *    (the socket at its HALVEX_STANDIN_CONTROL) and its answer.
 */
#ifndef STANDIN_CONTROL_CLIENT_H
#define STANDIN_CONTROL_CLIENT_H

#include <string>

/* Sends lines (one or more, separated by newlines, the last without
 * one) on one connection to the control socket at path and waits for
 * an answer to each, connecting again while no stand-in serves there
 * yet; at most timeoutMs in all. True with the answers (one a line, the
 * last without its newline); false when they did not all come in time. */
bool StandinControl_Send(const std::string &path, const std::string &line,
                         std::string *answer, int timeoutMs = 30000);

/* The same; true only when every answer begins with "ok". */
bool StandinControl_Ok(const std::string &path, const std::string &line,
                       int timeoutMs = 30000);

#endif
