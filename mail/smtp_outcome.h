// How one delivery attempt ended, beside its 1 or 0: the step it reached and the reply that ended it,
// so that a caller can tell a refusal of the message itself from a failure of this one exchanger.
#pragma once

// The steps of one attempt, in the order of the dialogue (RFC 5321 section 3.3).
enum class SmtpStep {
    kNone,        // nothing was tried
    kParameters,  // refused before connecting: a text missing, or one holding a line break
    kConnect,
    kGreeting,
    kHelo,
    kAuth,
    kMail,
    kRcpt,  // the recipient and each further recipient
    kData,  // the DATA command, then the header block and the text part
    kAttachment,
    kEndOfData,  // the final "." and the reply to it
};

struct SmtpOutcome {
    SmtpStep step = SmtpStep::kNone;  // the step the attempt ended in (kEndOfData when accepted)
    int replyCode = 0;                // of the reply that ended it; 0 when no reply was judged
    bool accepted = false;

    // A 5xx reply (RFC 5321 section 4.2.1): this exchanger will not take the message as it stands.
    // Every other failure (no connection, no readable reply, a 4xx) is temporary.
    bool IsPermanent() const { return !accepted && replyCode >= 500 && replyCode <= 599; }

    // A permanent refusal of the message itself (MAIL, RCPT, DATA or the end of the data): the domain's
    // answer, which another of its exchangers is not to be asked to overturn.
    bool EndsDelivery() const {
        return IsPermanent() && (step == SmtpStep::kMail || step == SmtpStep::kRcpt ||
                                 step == SmtpStep::kData || step == SmtpStep::kEndOfData);
    }
};
