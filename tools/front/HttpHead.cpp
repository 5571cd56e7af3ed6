#include "front/HttpHead.h"

#include <cctype>

namespace rds {

namespace {

std::string lower(std::string text) {
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

std::string headerValue(const std::string& head, const std::string& name) {
    const std::string text = lower(head);
    const std::string field = "\r\n" + lower(name) + ":";
    const size_t at = text.find(field);
    if (at == std::string::npos) return "";
    size_t start = at + field.size();
    size_t end = head.find("\r\n", start);
    // The last line of a head cut short ends with the head.
    if (end == std::string::npos) end = head.size();
    while (start < end && (head[start] == ' ' || head[start] == '\t')) ++start;
    while (end > start && (head[end - 1] == ' ' || head[end - 1] == '\t')) --end;
    return head.substr(start, end - start);
}

std::string requestPath(const std::string& head) {
    const size_t start = head.find(' ');
    if (start == std::string::npos) return "";
    const size_t end = head.find_first_of(" ?#", start + 1);
    if (end == std::string::npos) return "";
    return head.substr(start + 1, end - start - 1);
}

bool hasHeaderToken(const std::string& head, const std::string& name, const std::string& token) {
    const std::string text = lower(head);
    const std::string field = "\r\n" + lower(name) + ":";
    const std::string wanted = lower(token);
    for (size_t at = text.find(field); at != std::string::npos; at = text.find(field, at + 1)) {
        const size_t start = at + field.size();
        if (text.substr(start, text.find("\r\n", start) - start).find(wanted) !=
            std::string::npos) {
            return true;
        }
    }
    return false;
}

}  // namespace rds
