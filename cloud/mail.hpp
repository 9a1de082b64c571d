#pragma once
// Outgoing e-mail of the cloud (administrator codes): through an SMTP server when one is
// configured, else written as files into a mail folder of the data directory, where a
// single-shop owner (and the tests) read them.
#include <functional>
#include <string>

namespace tiquel::cloud {

struct Mail {
    std::string to;
    std::string subject;
    std::string body;  // plain text, UTF-8
};

// Sends one message; false when it could not be handed over.
using MailSender = std::function<bool(const Mail&)>;

struct SmtpSettings {
    std::string url;  // smtp://host:587 (STARTTLS required) or smtps://host:465
    std::string user, password;
    std::string from;
};

MailSender smtp_sender(SmtpSettings settings);
// Each message as "<time>-<n>.eml" in `folder`, readable by its owner only.
MailSender folder_sender(std::string folder);

// The message as RFC 5322 text (headers, a blank line, the body).
std::string mail_text(const Mail& mail, const std::string& from);

}  // namespace tiquel::cloud
