/*
 * Copies the head that Beast's parser finds into reusable storage and passes body bytes to
 * callbacks. The request line resets the field count, each field fills or appends one entry, and
 * the end of the head trims leftovers. Until that trim, `headers` may still hold an earlier
 * request's entries. A callback that returns false ends parsing with body_limit.
 */
#include "HttpRequestParser.h"

#include <boost/beast/http/error.hpp>

#include <cstring>

namespace http = boost::beast::http;

namespace {

QByteArray toBytes(boost::beast::string_view text)
{
    return QByteArray(text.data(), qsizetype(text.size()));
}

// Copies `text` into `to`, in the storage `to` already has when no one shares it.
void assign(QByteArray& to, boost::beast::string_view text)
{
    const auto size = qsizetype(text.size());
    to.resize(size);
    if (size > 0)
        std::memcpy(to.data(), text.data(), std::size_t(size));
}

} // namespace

void HttpRequestParser::on_request_impl(http::verb, string_view methodText, string_view targetText, int version,
                                        error_code&)
{
    // The first of a head's calls.
    m_head.fields = 0;
    m_head.httpVersion = version;
    assign(m_head.method, methodText);
    assign(m_head.target, targetText);
}

void HttpRequestParser::on_field_impl(http::field, string_view name, string_view value, error_code&)
{
    HttpKit::Headers& headers = m_head.headers;
    // After a request with five fields, one with three overwrites entries 0 to 2, and
    // on_header_impl() drops 3 and 4.
    if (m_head.fields < headers.size()) {
        auto& entry = headers[m_head.fields];
        assign(entry.first, name);
        assign(entry.second, value);
    } else {
        headers.append({toBytes(name), toBytes(value)});
    }
    ++m_head.fields;
}

void HttpRequestParser::on_header_impl(error_code&)
{
    if (m_head.headers.size() > m_head.fields)
        m_head.headers.resize(m_head.fields); // what an earlier request had beyond these
}

std::size_t HttpRequestParser::on_body_impl(string_view body, error_code& ec)
{
    // The view owns nothing, so onBody must copy whatever it keeps.
    if (onBody && !onBody(QByteArrayView(body.data(), qsizetype(body.size()))))
        ec = http::error::body_limit;
    return body.size();
}

void HttpRequestParser::on_chunk_header_impl(std::uint64_t size, string_view, error_code& ec)
{
    // The closing chunk has size 0 and brings no data, so it is not announced.
    if (size > 0 && onChunk && !onChunk(size))
        ec = http::error::body_limit;
}

std::size_t HttpRequestParser::on_chunk_body_impl(std::uint64_t, string_view body, error_code& ec)
{
    return on_body_impl(body, ec);
}
