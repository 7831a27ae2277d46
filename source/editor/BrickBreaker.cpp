/*
 * Runs a small brick game in a component shown over the editor. showIntro() shows the intro
 * screen, and a click or Space calls startNewGame(). That lays out the field and starts a 16 ms
 * timer whose callback moves the paddle and ball through advance() and moveBall() and then
 * repaints. The geometry fields (area, paddle and ball sizes) depend on the component's size and
 * the level. placePaddle(), buildBricks() and restBall() read them, so updateGeometry() always
 * runs first. Losing the last ball stops the timer; clearing every brick moves to the next level
 * with the ball back on the paddle.
 */
#include "editor/BrickBreaker.h"

#include "editor/Controls.h"

#include <algorithm>
#include <cmath>

namespace velmora
{
namespace
{
constexpr float degreesToRadians = 0.017453292f;
// One colour per brick row, top row first; paint() indexes it by Brick::row.
constexpr juce::uint32 rowColours[] = { 0xffd9a441, 0xffe5685f, 0xff4ea6e6, 0xff3e85b8, 0xfff2eee6, 0xffb6b2ac };
const juce::Colour light (0xfff2eee6);
const juce::Colour ballColour (0xff4ea6e6);

juce::Random& gameRandom()
{
    thread_local juce::Random random;
    return random;
}

// Polls the keyboard state directly instead of relying on key events.
bool anyKeyDown (std::initializer_list<int> codes)
{
    return std::any_of (codes.begin(), codes.end(), [] (int code) { return juce::KeyPress::isKeyCurrentlyDown (code); });
}

void drawText (juce::Graphics& g, const juce::String& text, juce::Colour colour, juce::Font font,
               juce::Rectangle<float> box, juce::Justification justification, bool ellipsis = true)
{
    g.setColour (colour);
    g.setFont (font);
    g.drawText (text, box, justification, ellipsis);
}
} // namespace

BrickBreaker::BrickBreaker()
{
    // Wants focus so that keyPressed() receives Space and the movement keys.
    setUpOverlayCloseButton (closeButton, "gameCloseButton", onClose);
    addAndMakeVisible (closeButton);
    setWantsKeyboardFocus (true);
}

BrickBreaker::~BrickBreaker()
{
    // Stopped here so that no timer callback runs on a destroyed game.
    stopTimer();
}

//==============================================================================
void BrickBreaker::updateGeometry()
{
    const auto w = static_cast<float> (getWidth());
    const auto h = static_cast<float> (getHeight());
    // Leaves 10 px margins at the sides, the score rows above y = 44 and 8 px below. The clamps
    // give an empty area, not a negative one, in a tiny window.
    area = { 10.0f, 44.0f, std::max (w - 20.0f, 0.0f), std::max (std::max (h - 44.0f, 0.0f) - 8.0f, 0.0f) };
    // Sizes scale with the area's width against 420 px. A 440 px window gives s = 1, a paddle 10
    // px high and a ball radius of 6 px.
    const float s = juce::jlimit (0.8f, 1.6f, area.getWidth() / 420.0f);
    paddleHeight = 10.0f * s;
    ballRadius = 6.0f * s;
    // The paddle is 20% of the area's width at level 1 and 1% less per level, down to 12% from
    // level 9 on.
    paddleWidth = area.getWidth() * std::max (0.2f - 0.01f * static_cast<float> (level - 1), 0.12f);
}

void BrickBreaker::placePaddle()
{
    // Zero marks a paddle that was never placed, so it starts at the area's centre (the area
    // begins at x = 10).
    if (paddleX == 0.0f)
        paddleX = area.getWidth() * 0.5f + 10.0f;
    const float low = area.getX() + paddleWidth / 2.0f;
    const float high = area.getRight() - paddleWidth / 2.0f;
    paddleX = paddleX < low ? low : std::min (paddleX, high);
    // The target is reset too, or advance() would pull the paddle back toward an old target.
    paddleTargetX = paddleX;
}

float BrickBreaker::paddleTop() const
{
    // The paddle sits 14 px above the bottom of the area.
    return area.getBottom() - 14.0f - paddleHeight;
}

float BrickBreaker::baseSpeed() const
{
    // In pixels per second, since dt is in seconds: 62% of the area's height, 8% more per level. A
    // 500 px area at level 3 gives 310·1.1664 ≈ 362.
    return 0.62f * area.getHeight() * std::pow (1.08f, static_cast<float> (level - 1));
}

void BrickBreaker::restBall()
{
    ballOnPaddle = true;
    ballSpeed = baseSpeed();
    ballVX = ballVY = 0.0f;
    ballX = paddleX;
    // The ball rests 1 px above the paddle, and advance() keeps it there until launch.
    ballY = paddleTop() - ballRadius - 1.0f;
}

void BrickBreaker::buildBricks()
{
    bricks.clear();
    // One column per 52 px of width, limited to 6 to 14, with 4 px gaps at both ends as well. A
    // 420 px area gives 8 columns of (420 − 36)/8 = 48 px.
    const int n = juce::jlimit (6, 14, static_cast<int> (area.getWidth() / 52.0f));
    const float bw = (area.getWidth() - 4.0f * static_cast<float> (n + 1)) / static_cast<float> (n);
    const float bh = juce::jlimit (12.0f, 22.0f, 0.035f * area.getHeight());
    const float top = area.getY() + 0.08f * area.getHeight();
    // Six rows; from level 2 on, the top row takes two hits.
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < n; ++c)
            bricks.push_back ({ area.getX() + 4.0f + static_cast<float> (c) * (bw + 4.0f),
                                top + static_cast<float> (r) * (bh + 4.0f), bw, bh, r,
                                r == 0 && level >= 2 ? 2 : 1 });
}

//==============================================================================
void BrickBreaker::showIntro()
{
    setVisible (true);
    toFront (true);
    gameOver = false;
    intro = true;
    // With no bricks, resized() does not start a game behind the intro.
    bricks.clear();
    stopTimer();
    updateGeometry();
    placePaddle();
    repaint();
    // Keyboard focus lets Space start the game.
    grabKeyboardFocus();
}

void BrickBreaker::startNewGame()
{
    gameOver = false;
    intro = false;
    score = 0;
    ballsLeft = 3;
    level = 1;
    levelBannerSeconds = 0.0f;
    updateGeometry();
    placePaddle();
    buildBricks();
    restBall();
    // Reset so that the first tick's dt is measured from now, not from the end of the last game.
    lastTickMs = juce::Time::getMillisecondCounterHiRes();
    // About 60 ticks a second.
    startTimer (16);
    repaint();
}

void BrickBreaker::launchBall()
{
    ballOnPaddle = false;
    levelBannerSeconds = 0.0f;
    const float u = gameRandom().nextFloat();
    // Up to 20° either side of straight up; the min keeps u below 1. A negative vy moves the ball
    // up.
    const float a = (std::min (u, 0.9999999f) * 40.0f - 20.0f) * degreesToRadians;
    ballVX = ballSpeed * std::sin (a);
    ballVY = -ballSpeed * std::cos (a);
}

void BrickBreaker::clearLevel()
{
    ++level;
    updateGeometry();
    placePaddle();
    buildBricks();
    restBall();
    // The level number shows in the launch hint for 1.6 s or until the launch.
    levelBannerSeconds = 1.6f;
}

//==============================================================================
void BrickBreaker::timerCallback()
{
    const double now = juce::Time::getMillisecondCounterHiRes();
    // Read and stored on every tick, so lastTickMs stays current.
    const auto dt = static_cast<float> ((now - lastTickMs) / 1000.0);
    lastTickMs = now;
    if (intro || gameOver)
        return;

    // A stalled message thread must not make the ball jump.
    advance (juce::jlimit (0.0f, 1.0f / 30.0f, dt));
    repaint();
}

void BrickBreaker::advance (float dt)
{
    // Polled, so the paddle follows the keys even while another window has the focus.
    const bool left = anyKeyDown ({ juce::KeyPress::leftKey, 'a', 'A' });
    const bool right = anyKeyDown ({ juce::KeyPress::rightKey, 'd', 'D' });
    // Keys move the target at 1.4 area widths per second. Both keys together, or neither, leave
    // the target where the mouse put it.
    if (left != right)
        paddleTargetX = paddleX + (right ? 1.0f : -1.0f) * dt * 1.4f * area.getWidth();

    const float low = area.getX() + paddleWidth / 2.0f;
    const float high = area.getRight() - paddleWidth / 2.0f;
    // The paddle jumps straight to its clamped target on each tick, with no easing.
    paddleX = paddleTargetX < low ? low : std::min (paddleTargetX, high);

    if (levelBannerSeconds > 0.0f)
        levelBannerSeconds = std::max (0.0f, levelBannerSeconds - dt);

    if (ballOnPaddle)
    {
        // Before launch the ball rides along with the paddle.
        ballX = paddleX;
        ballY = paddleTop() - ballRadius - 1.0f;
        return;
    }

    // Never more than half a radius per sub-step.
    const int steps = std::max (1, static_cast<int> (std::ceil (dt * ballSpeed / (0.5f * ballRadius))));
    const float stepDt = dt / static_cast<float> (steps);
    for (int i = 0; i < steps; ++i)
        if (! moveBall (stepDt))
            break;
}

bool BrickBreaker::moveBall (float dt)
{
    const float r = ballRadius;
    ballX += ballVX * dt;
    ballY += ballVY * dt;

    if (ballX - r < area.getX())
    {
        ballX = area.getX() + r;
        // abs instead of a sign flip, so a ball still touching the wall on the next sub-step keeps
        // moving away from it.
        ballVX = std::abs (ballVX);
    }
    if (ballX + r > area.getRight())
    {
        ballX = area.getRight() - r;
        ballVX = -std::abs (ballVX);
    }
    if (ballY - r < area.getY())
    {
        ballY = area.getY() + r;
        ballVY = std::abs (ballVY);
    }

    // A ball is lost only once it is wholly below the area.
    if (ballY - r > area.getBottom())
    {
        if (--ballsLeft <= 0)
        {
            gameOver = true;
            best = std::max (best, score);
            stopTimer();
        }
        else
        {
            restBall();
        }
        return false;
    }

    const float top = paddleTop();
    const float paddleLeft = paddleX - paddleWidth / 2.0f;
    // Only a falling ball bounces, so a ball already sent upward is not caught again.
    if (ballVY > 0.0f && ballY + r >= top && ballY < top + paddleHeight && ballX + r >= paddleLeft
        && ballX - r <= paddleLeft + paddleWidth)
    {
        // rel runs from −1 to 1 across the paddle and maps to up to 60° from vertical. A hit at
        // the right end gives vx = speed·sin 60° ≈ 0.87·speed.
        const float rel = (ballX - paddleX) / (paddleWidth / 2.0f);
        const float angle = juce::jlimit (-1.0f, 1.0f, rel) * 60.0f * degreesToRadians;
        // The ball gets 1.5% faster per bounce, capped at 1.5 times the level's base speed.
        ballSpeed = std::min (ballSpeed * 1.015f, 1.5f * baseSpeed());
        ballVX = ballSpeed * std::sin (angle);
        ballVY = -ballSpeed * std::cos (angle);
        // Set on top of the paddle so the next sub-step does not count the same hit again.
        ballY = top - r;
    }

    if (! bricks.empty())
    {
        // Measures the distance from the ball's centre to the nearest point of each brick. The
        // first brick in vector order within the radius is the only one handled in this sub-step.
        const auto hit = std::find_if (bricks.begin(), bricks.end(), [&] (const Brick& b) {
            const float dx = ballX - juce::jlimit (b.x, b.x + b.width, ballX);
            const float dy = ballY - juce::jlimit (b.y, b.y + b.height, ballY);
            return dx * dx + dy * dy <= r * r;
        });
        if (hit == bricks.end())
            return true;

        const float cx = hit->x + hit->width / 2.0f;
        const float cy = hit->y + hit->height / 2.0f;
        const float overlapX = hit->width / 2.0f + r - std::abs (ballX - cx);
        const float overlapY = hit->height / 2.0f + r - std::abs (ballY - cy);
        // The smaller overlap shows the side the ball came through. More vertical than horizontal
        // overlap means a side hit, so vx is reflected and the ball is pushed out sideways.
        if (overlapY > overlapX)
        {
            ballVX = ballX < cx ? -std::abs (ballVX) : std::abs (ballVX);
            ballX += ballX < cx ? -overlapX : overlapX;
        }
        else
        {
            ballVY = ballY < cy ? -std::abs (ballVY) : std::abs (ballVY);
            ballY += ballY < cy ? -overlapY : overlapY;
        }
        if (--hit->hitsLeft <= 0)
        {
            // The top row scores 60 and the bottom row 10. A two-hit brick scores only when it is
            // removed.
            score += (6 - hit->row) * 10;
            bricks.erase (hit);
        }
        best = std::max (best, score);
        if (! bricks.empty())
            return true;
    }

    // Reached when no bricks are left, either on entry or right after the last one is removed.
    clearLevel();
    return false;
}

//==============================================================================
void BrickBreaker::mouseMove (const juce::MouseEvent& e)
{
    // Sets only the target; advance() clamps it into the area.
    paddleTargetX = e.position.x;
}

void BrickBreaker::mouseDrag (const juce::MouseEvent& e)
{
    mouseMove (e);
}

void BrickBreaker::mouseDown (const juce::MouseEvent& e)
{
    // A click that starts a game does not launch the ball as well.
    if (intro || gameOver)
    {
        startNewGame();
        return;
    }
    paddleTargetX = e.position.x;
    if (ballOnPaddle)
        launchBall();
}

bool BrickBreaker::keyPressed (const juce::KeyPress& key)
{
    const int code = key.getKeyCode();
    if (code == juce::KeyPress::spaceKey)
    {
        if (intro || gameOver)
            startNewGame();
        else if (ballOnPaddle)
            launchBall();
        return true;
    }
    // Movement keys are reported as handled, but the paddle reads them by polling in advance().
    return code == juce::KeyPress::leftKey || code == juce::KeyPress::rightKey || code == 'A' || code == 'D'
           || code == 'a' || code == 'd';
}

void BrickBreaker::visibilityChanged()
{
    // Once hidden the game stops ticking; startNewGame() starts the timer again.
    if (! isVisible())
        stopTimer();
}

void BrickBreaker::resized()
{
    // The close button goes in the top right corner, 8 px from the edges.
    closeButton.setBounds (getWidth() - 108, 8, 100, 26);
    updateGeometry();
    placePaddle();
    // The field depends on the size: a resize during play starts a new game.
    if (! intro && ! gameOver && ! bricks.empty())
        startNewGame();
}

//==============================================================================
void BrickBreaker::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff121216));
    const auto w = static_cast<float> (getWidth());
    const auto h = static_cast<float> (getHeight());

    if (intro)
    {
        const float y = 0.24f * h;
        drawText (g, "Congratulations!", light, juce::Font (32.0f, juce::Font::bold), { 0.0f, y, w, 40.0f },
                  juce::Justification::centred);
        drawText (g, "You found the hidden mini game: Brick Breaker", light, juce::Font (18.0f),
                  { 0.0f, y + 44.0f, w, 26.0f }, juce::Justification::centred);
        g.setColour (juce::Colour (0xbfffffff));
        g.setFont (juce::Font (15.0f));
        g.drawFittedText ("Move the paddle with the mouse (or the arrow keys / A and D).\n"
                          "Click or press Space to launch the ball.\n"
                          "Clear every brick. You have three balls.",
                          { 10, static_cast<int> (y + 90.0f), getWidth() - 20, 80 },
                          juce::Justification::centredTop, 4);
        drawText (g, "Press Space or click to play", light, juce::Font (16.0f, juce::Font::bold),
                  { 0.0f, y + 185.0f, w, 26.0f }, juce::Justification::centred);
        return;
    }

    g.setColour (juce::Colour (0x1affffff));
    g.drawRect (area, 1.0f);

    for (const auto& b : bricks)
    {
        // Row clamped to the six colours.
        g.setColour (juce::Colour (rowColours[juce::jlimit (0, 5, b.row)]));
        g.fillRoundedRectangle (b.x, b.y, b.width, b.height, 3.0f);
        // A darker inset marks a brick that still needs two hits.
        if (b.hitsLeft >= 2)
        {
            g.setColour (juce::Colour (0x47000000));
            g.fillRoundedRectangle (b.x + 0.2f * b.width, b.y + 0.3f * b.height, 0.6f * b.width, 0.4f * b.height, 2.0f);
        }
    }

    g.setColour (light);
    g.fillRoundedRectangle (paddleX - paddleWidth / 2.0f, paddleTop(), paddleWidth, paddleHeight, paddleHeight / 2.0f);

    // No ball is drawn at game over.
    if (! gameOver)
    {
        g.setColour (ballColour);
        g.fillEllipse (ballX - ballRadius, ballY - ballRadius, 2.0f * ballRadius, 2.0f * ballRadius);
    }

    drawText (g, juce::String (score), light, juce::Font (22.0f, juce::Font::bold), { 16.0f, 6.0f, 90.0f, 26.0f },
              juce::Justification::centredLeft, false);
    drawText (g, "Best " + juce::String (best) + "   Level " + juce::String (level), juce::Colour (0x8cffffff),
              juce::Font (12.0f), { 16.0f, 30.0f, 160.0f, 14.0f }, juce::Justification::centredLeft, false);
    g.setColour (ballColour);
    // One dot per ball left, starting at x = 120 and spaced 16 px apart.
    for (int i = 0; i < ballsLeft; ++i)
        g.fillEllipse (120.0f + 16.0f * static_cast<float> (i), 14.0f, 10.0f, 10.0f);

    // The launch hint includes the level number while the banner time runs.
    if (ballOnPaddle && ! gameOver)
        drawText (g,
                  levelBannerSeconds > 0.0f ? "Level " + juce::String (level) + "  -  click or Space to launch"
                                            : juce::String ("Click or Space to launch"),
                  juce::Colour (0xb2ffffff), juce::Font (14.0f), { 0.0f, area.getBottom() - 70.0f, w, 20.0f },
                  juce::Justification::centred);

    if (gameOver)
    {
        g.setColour (juce::Colour (0xcc121216));
        // A band across the full width behind the game over texts.
        g.fillRect (0.0f, 0.36f * h, w, 120.0f);
        const float y = 0.38f * h;
        drawText (g, "GAME OVER", light, juce::Font (34.0f, juce::Font::bold), { 0.0f, y, w, 44.0f },
                  juce::Justification::centred);
        const juce::Colour dim (0xb2ffffff);
        drawText (g, "Score " + juce::String (score) + "  -  level " + juce::String (level), dim, juce::Font (14.0f),
                  { 0.0f, y + 46.0f, w, 22.0f }, juce::Justification::centred);
        drawText (g, "Space or click to play again", dim, juce::Font (14.0f), { 0.0f, y + 68.0f, w, 22.0f },
                  juce::Justification::centred);
    }
}
} // namespace velmora
