#pragma once

#include "HttpKit.h"

#include <QByteArray>
#include <QByteArrayView>

#include <boost/beast/http/basic_parser.hpp>

#include <cstdint>
#include <functional>

// A request's head as it is parsed. Beast hands over the request line and each field as soon as
// it is in, so a head that arrives in pieces is built over several reads: each connection has
// its own. Its storage is reused by the connection's next request; a field still held by an
// earlier request is copied, not overwritten.
struct HttpRequestHead {
    QByteArray method;
    QByteArray target;
    int httpVersion = 11;
    HttpKit::Headers headers; // its first `fields` entries are this request's
    qsizetype fields = 0;
};

// One request's head and body, as Beast's parser finds them.
class HttpRequestParser final : public boost::beast::http::basic_parser<true> {
public:
    explicit HttpRequestParser(HttpRequestHead& head)
        : m_head(head)
    {
    }

    // Takes each piece of the body; false stops the parser.
    std::function<bool(QByteArrayView)> onBody;
    // Takes each chunk's announced size before its bytes come; false stops the parser.
    std::function<bool(std::uint64_t)> onChunk;

private:
    using string_view = boost::beast::string_view;
    using error_code = boost::beast::error_code;

    void on_request_impl(boost::beast::http::verb, string_view methodText, string_view targetText, int version,
                         error_code&) override;
    void on_response_impl(int, string_view, int, error_code&) override {}
    void on_field_impl(boost::beast::http::field, string_view name, string_view value, error_code&) override;
    void on_header_impl(error_code&) override;
    void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
    std::size_t on_body_impl(string_view body, error_code& ec) override;
    void on_chunk_header_impl(std::uint64_t size, string_view, error_code& ec) override;
    std::size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code& ec) override;
    void on_finish_impl(error_code&) override {}

    HttpRequestHead& m_head;
};
