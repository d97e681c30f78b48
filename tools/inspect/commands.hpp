// The subcommands of quillet-inspect. Each takes the arguments after its name (argv[0] is the
// subcommand) and returns the exit code: 0 for an answer, 2 for bad arguments.
#pragma once

namespace quillet::inspect {

int context(int argc, char** argv);
int admit(int argc, char** argv);
int open_url(int argc, char** argv);
int url_pattern(int argc, char** argv);
// The embedded asset table, and one request to the asset server.
int assets(int argc, char** argv);
int serve(int argc, char** argv);

}  // namespace quillet::inspect
