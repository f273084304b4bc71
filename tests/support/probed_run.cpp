// Running the program with the frame probe preloaded, and reading the figures it reports.
#include "probed_run.h"

#include <sstream>

std::map<std::string, double> readFigures(const std::string &path) {
    std::map<std::string, double> figures;
    std::istringstream line(readFile(path));
    std::string name;
    double value = 0;
    while (line >> name >> value) {
        figures[name] = value;
    }
    return figures;
}

ProbedRun runProbed(const std::vector<std::string> &command, std::vector<std::string> environment,
                    const std::vector<std::string> &preloads, long frames, long markFrame,
                    std::chrono::milliseconds limit) {
    TempDir reports;
    const std::string report = reports.path() + "/probe";
    // The probe comes first, so that it times the presents as the program sees them, whatever
    // the other preloads make of them.
    std::string preload = OSKREL_FRAME_PROBE;
    for (const std::string &library : preloads) {
        preload += ":" + library;
    }
    environment.push_back("LD_PRELOAD=" + preload);
    environment.push_back("OSKREL_PROBE_FRAMES=" + std::to_string(frames));
    environment.push_back("OSKREL_PROBE_MARK=" + std::to_string(markFrame));
    environment.push_back("OSKREL_PROBE_REPORT=" + report);

    ProbedRun run;
    Child program(command, environment);
    run.ending = program.waitFor(limit);
    run.standardError = program.standardError();
    run.figures = readFigures(report);
    return run;
}
