#include "answering_client.hpp"

#include "calls.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <string_view>
#include <thread>

namespace corbelwick::bench {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {

// The value of a string field of a compact JSON object ("NAME":"VALUE"); the calls the
// service sends carry no escapes in the fields read here.
std::string_view string_field(std::string_view text, std::string_view name) {
    std::string key = "\"" + std::string(name) + "\":\"";
    auto start = text.find(key);
    if (start == std::string_view::npos) return {};
    start += key.size();
    auto end = text.find('"', start);
    return end == std::string_view::npos ? std::string_view{} : text.substr(start, end - start);
}

}  // namespace

struct AnsweringClient::State {
    asio::io_context io;
    ssl::context tls{ssl::context::tls_client};
    beast::websocket::stream<ssl::stream<tcp::socket>> ws{io, tls};
    Results results;
    std::thread thread;

    // Reads calls and answers each until the socket ends.
    void answer_calls() {
        beast::flat_buffer buffer;
        beast::error_code error;
        for (;;) {
            ws.read(buffer, error);
            if (error) return;
            std::string_view const call(static_cast<char const*>(buffer.data().data()), buffer.size());
            std::string const id(string_field(call, "id"));
            auto const found = results.find(string_field(call, "action"));
            buffer.consume(buffer.size());
            if (id.empty() || found == results.end()) continue;
            std::string const accepted = accepted_text(id);
            std::string const result = success_text(id, found->second);
            ws.text(true);
            ws.write(asio::buffer(accepted), error);
            if (!error) ws.write(asio::buffer(result), error);
            if (error) return;
        }
    }
};

AnsweringClient::AnsweringClient(std::unique_ptr<State> state) : state_(std::move(state)) {}

Result<std::unique_ptr<AnsweringClient>> AnsweringClient::connect(std::uint16_t port, std::string const& ca_pem,
                                                                  Results results) {
    auto state = std::make_unique<State>();
    state->results = std::move(results);
    beast::error_code error;
    state->tls.add_certificate_authority(asio::buffer(ca_pem), error);
    if (error) return Error("the service's CA was not taken: " + error.message());
    state->tls.set_verify_mode(ssl::verify_peer);
    auto& ws = state->ws;
    beast::get_lowest_layer(ws).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), error);
    if (!error) ws.next_layer().handshake(ssl::stream_base::client, error);
    if (!error) ws.handshake("127.0.0.1:" + std::to_string(port), "/", error);
    if (error) return Error("the answering client did not connect: " + error.message());
    // Written as the program writes: no delay, and a frame masked in 64 KiB pieces.
    beast::get_lowest_layer(ws).set_option(tcp::no_delay(true));
    ws.write_buffer_bytes(64 * 1024);
    auto* raw = state.get();
    state->thread = std::thread([raw] { raw->answer_calls(); });
    return std::unique_ptr<AnsweringClient>(new AnsweringClient(std::move(state)));
}

AnsweringClient::~AnsweringClient() {
    // Ends the blocking read; the service side sees the socket go.
    beast::error_code ignored;
    beast::get_lowest_layer(state_->ws).shutdown(tcp::socket::shutdown_both, ignored);
    state_->thread.join();
}

}  // namespace corbelwick::bench
