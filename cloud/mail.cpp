/*
 * Builds plain-text mail and offers two interchangeable ways to deliver it, over SMTP with libcurl
 * or as files in a folder. Each factory returns a function that owns a copy of its settings,
 * formats the message with mail_text and reports failure as false. The SMTP path feeds the text to
 * libcurl through a read callback, and the folder path publishes a finished file by renaming it.
 */
#include "mail.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>

#include "core/log.hpp"
#include "time.hpp"

namespace tiquel::cloud {
namespace {

// Header values come from the cloud's own texts and a checked address; line breaks are
// still removed so that nothing can add a header.
std::string one_line(std::string s) {
    // Each character is replaced singly, so a CRLF pair becomes two spaces and the length stays
    // the same.
    for (char& c : s)
        if (c == '\r' || c == '\n') c = ' ';
    return s;
}

// Points at the text without owning it, so the string must live until the transfer ends; `sent`
// never exceeds its size.
struct Upload {
    const std::string* text;
    std::size_t sent = 0;
};

// libcurl calls this until it returns 0, which means the end of the data. With 70,000 bytes of
// text and room for 65,536, the calls return 65,536, then 4,464, then 0.
std::size_t read_upload(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto* u = static_cast<Upload*>(user);
    const std::size_t n = std::min(size * count, u->text->size() - u->sent);
    std::memcpy(buffer, u->text->data() + u->sent, n);
    u->sent += n;
    return n;
}

}  // namespace

std::string mail_text(const Mail& mail, const std::string& from) {
    std::string body = mail.body;
    // SMTP wants CRLF line ends and no line that is a lone dot.
    std::string crlf;
    for (std::size_t i = 0; i < body.size(); ++i) {
        // Adds a CR only where one is missing, so "a\nb\r\nc" becomes "a\r\nb\r\nc" and existing
        // pairs are not doubled. The test for i == 0 keeps body[i - 1] inside the string.
        if (body[i] == '\n' && (i == 0 || body[i - 1] != '\r')) crlf += '\r';
        crlf += body[i];
    }
    return "From: " + one_line(from) + "\r\nTo: " + one_line(mail.to) + "\r\nSubject: " + one_line(mail.subject) +
           "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: "
           "8bit\r\n\r\n" +
           crlf + "\r\n";
}

// Each call makes and frees its own curl handle, so sends share no connection state.
MailSender smtp_sender(SmtpSettings s) {
    return [s](const Mail& mail) {
        CURL* curl = curl_easy_init();
        if (!curl) return false;
        const std::string text = mail_text(mail, s.from);
        Upload upload{&text};
        curl_slist* rcpt = curl_slist_append(nullptr, ("<" + one_line(mail.to) + ">").c_str());
        const std::string from = "<" + one_line(s.from) + ">";
        curl_easy_setopt(curl, CURLOPT_URL, s.url.c_str());
        curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
        // An empty user name means a server that is used without login.
        if (!s.user.empty()) {
            curl_easy_setopt(curl, CURLOPT_USERNAME, s.user.c_str());
            curl_easy_setopt(curl, CURLOPT_PASSWORD, s.password.c_str());
        }
        curl_easy_setopt(curl, CURLOPT_MAIL_FROM, from.c_str());
        curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, rcpt);
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, read_upload);
        curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
        curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
        // Limits the whole transfer to 20 seconds, so a stalled server cannot hold the caller
        // longer.
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
        // Keeps libcurl from using signals for timeouts, which do not mix with several threads.
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        const CURLcode rc = curl_easy_perform(curl);
        // libcurl does not copy the recipient list, so it is freed only after the transfer.
        curl_slist_free_all(rcpt);
        curl_easy_cleanup(curl);
        if (rc != CURLE_OK) log::warn("correo", std::string("no se pudo enviar: ") + curl_easy_strerror(rc));
        return rc == CURLE_OK;
    };
}

MailSender folder_sender(std::string folder) {
    return [folder](const Mail& mail) {
        // Shared by all folder senders in the process; with the time it keeps names distinct even
        // for two messages in the same microsecond.
        static std::atomic<unsigned> counter{0};
        std::error_code ec;
        // An error here is not examined; if the folder is unusable, the open below fails and the
        // result is false.
        std::filesystem::create_directories(folder, ec);
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace,
                                     ec);
        const std::string name = folder + "/" + std::to_string(now_micros()) + "-" + std::to_string(counter++) + ".eml";
        const std::string text = mail_text(mail, "Tiquel <no-responder@tiquel.local>");
        // Written under a temporary name, then renamed: a reader never sees half a message.
        const std::string tmp = name + ".tmp";
        // O_EXCL refuses an existing file instead of overwriting it, and 0600 limits access to the
        // owner from the moment of creation.
        const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd < 0) return false;
        const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::close(fd);
        if (!ok) return false;
        // A successful rename clears `ec`, so an earlier error from the folder steps does not
        // affect the result.
        std::filesystem::rename(tmp, name, ec);
        return !ec;
    };
}

}  // namespace tiquel::cloud
