#include "JavaReports.h"

#include "JavaRecordBook.h"

namespace android::test {

namespace {

// The value of one field of a record, which the record book writes as flat JSON: a quoted
// string or a bare number, boolean or null.
std::string field(const std::string& record, const std::string& name) {
    const std::string key = "\"" + name + "\":";
    const size_t at = record.find(key);
    if (at == std::string::npos) return "<no " + name + ">";
    const size_t start = at + key.size();
    if (record[start] == '"') {
        return record.substr(start + 1, record.find('"', start + 1) - start - 1);
    }
    return record.substr(start, record.find_first_of(",}", start) - start);
}

std::string summary(const std::string& record) {
    const std::string event = field(record, "event");
    if (event == "updateRemoteScreenDimensionsAndCallerUid") {
        return "dimensions " + field(record, "width") + " " + field(record, "height") + " " +
               field(record, "uid");
    }
    if (event == "nativeLogger") return "audit " + field(record, "message");
    return record;
}

}  // namespace

std::vector<std::string> javaReports() {
    std::vector<std::string> reports;
    for (const std::string& record : javaRecords()) reports.push_back(summary(record));
    return reports;
}

void clearJavaReports() {
    clearJavaRecords();
}

}  // namespace android::test
