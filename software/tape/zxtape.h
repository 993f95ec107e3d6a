// TAP tape images of the ZX Spectrum: read, listed, never sent.
#ifndef VESK_ZXTAPE_H
#define VESK_ZXTAPE_H

#include <vector>

#include "Tape.h"

class ZXTAP : public Tape {
public:
	class Block : public Tape::Block {
	public:
		explicit Block(int length);

		bool isFile() const override;
		bool isControl() const override;
		const std::string getName() const override;
		bool passesCheck() const override;

	private:
		Block();
	};

	// The block as a record, its length first, at the end of `image`.
	static void appendRecord(const Block& block, std::vector<uint8_t>& image);

private:
	friend Tape* Tape::load(const char* filename, std::vector<uint8_t>* image,
		Tape::Format format);

	ZXTAP(const char* name, std::vector<uint8_t>* image);
	ZXTAP();
};

#endif
