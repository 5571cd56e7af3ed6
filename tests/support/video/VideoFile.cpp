#include "VideoFile.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "composer/TestCard.h"
#include "imaging/Png.h"

namespace rds::test {

namespace {

// Runs a command line (of paths the test made) to its end, at most a minute; its standard
// output, and its standard error in *err.
std::string run(const std::string& command, const std::string& errPath, std::string* err,
                int* status) {
    std::string out;
    // The pipe carries standard output only, so standard error goes to a file and cannot mix with
    // the lines to be parsed.
    FILE* pipe = popen(("timeout 60 " + command + " 2> '" + errPath + "'").c_str(), "r");
    // Here *status keeps the caller's value; both callers start it at -1, so a command that never
    // ran counts as failed.
    if (pipe == nullptr) return out;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
    *status = pclose(pipe);
    // Read after pclose has waited for the command, when the file is complete.
    std::FILE* e = std::fopen(errPath.c_str(), "r");
    if (e != nullptr) {
        while ((n = std::fread(chunk, 1, sizeof chunk, e)) > 0) err->append(chunk, n);
        std::fclose(e);
    }
    return out;
}

std::string field(const std::string& text, const std::string& name) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // The "=" is part of the comparison, so a longer name that begins the same does not match:
        // "width=640" is compared over 6 characters and yields "640".
        if (line.compare(0, name.size() + 1, name + "=") == 0) return line.substr(name.size() + 1);
    }
    return "";
}

// A missing field, or text that does not start with a number, becomes 0.
int number(const std::string& text) {
    return text.empty() ? 0 : std::atoi(text.c_str());
}

}  // namespace

VideoFacts probeVideo(const std::string& path) {
    VideoFacts facts;
    int status = -1;
    const std::string out = run(std::string(RDS_FFPROBE_PATH) +
                                        " -v error -count_frames -select_streams v:0 "
                                        "-show_entries stream=codec_name,width,height,"
                                        "nb_read_frames:format=format_name,duration -of "
                                        "default=noprint_wrappers=1 '" +
                                        path + "'",
                                path + ".ffprobe.err", &facts.errors, &status);
    facts.decoded = status == 0;
    facts.codec = field(out, "codec_name");
    facts.format = field(out, "format_name");
    facts.width = number(field(out, "width"));
    facts.height = number(field(out, "height"));
    facts.frames = number(field(out, "nb_read_frames"));
    facts.seconds = std::atof(field(out, "duration").c_str());
    return facts;
}

bool firstPicture(const std::string& path, Image* picture, std::string* error) {
    const std::string png = path + ".first.png";
    int status = -1;
    std::string err;
    // With -y a PNG left by an earlier run is overwritten instead of ffmpeg asking about it.
    run(std::string(RDS_FFMPEG_PATH) + " -v error -y -i '" + path + "' -frames:v 1 '" + png + "'",
        path + ".ffmpeg.err", &err, &status);
    if (status != 0) {
        *error = "ffmpeg could not decode the first picture: " + err;
        return false;
    }
    return readPng(png, picture, error);
}

std::vector<std::string> cardMismatches(const Image& picture, int tolerance) {
    std::vector<std::string> wrong;
    for (const TestCard::Probe& p : TestCard::probes()) {
        // Probe positions are fractions of the picture, so one card fits every size: 0.5 of a
        // width of 1080 is column 540.
        const int x = int(p.x * picture.width());
        const int y = int(p.y * picture.height());
        const Rgba got = picture.at(x, y);
        // A difference equal to the tolerance still passes, and alpha is not compared.
        if (std::abs(got.r - p.colour.r) > tolerance || std::abs(got.g - p.colour.g) > tolerance ||
            std::abs(got.b - p.colour.b) > tolerance) {
            wrong.push_back(std::string(p.name) + " at " + std::to_string(x) + "," +
                            std::to_string(y) + " is " + std::to_string(got.r) + "," +
                            std::to_string(got.g) + "," + std::to_string(got.b) + ", wants " +
                            std::to_string(p.colour.r) + "," + std::to_string(p.colour.g) + "," +
                            std::to_string(p.colour.b));
        }
    }
    return wrong;
}

}  // namespace rds::test
